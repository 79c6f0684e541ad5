// The official LiveKit Node SDK as the other member of a room, driven by the interop test: one
// command a line on stdin, one event a line (JSON) on stdout.
//   node sdkpeer.mjs URL TOKEN
// Commands: publish-video, unpublish-video, publish-audio, leave.
// Events: {"event": "connected"}, {"event": "subscribed"|"unsubscribed"|"muted"|"unmuted",
//   "participant", "kind", "name"}, {"event": "frames", "participant", "kind", "count", ...},
//   {"event": "participant-left", "participant"}, {"event": "published", "kind"}, {"event": "error"}.
import {
  AudioFrame, AudioSource, AudioStream, LocalAudioTrack, LocalVideoTrack, Room, RoomEvent,
  TrackKind, TrackPublishOptions, TrackSource, VideoBufferType, VideoFrame, VideoSource, VideoStream,
} from '@livekit/rtc-node';
import { createInterface } from 'node:readline';

const [url, token] = process.argv.slice(2);
const say = (event) => process.stdout.write(JSON.stringify(event) + '\n');
const kindName = (kind) => (kind === TrackKind.KIND_VIDEO ? 'video' : 'audio');

const room = new Room();
const counts = new Map();

// Counts what arrives of each subscribed track and reports it twice a second.
async function drain(track, participant) {
  const key = `${participant.identity}/${kindName(track.kind)}`;
  const stream = track.kind === TrackKind.KIND_VIDEO ? new VideoStream(track) : new AudioStream(track);
  counts.set(key, { count: 0, width: 0, height: 0 });
  for await (const event of stream) {
    const entry = counts.get(key) ?? { count: 0 };
    entry.count += 1;
    if (event.frame?.width) {
      entry.width = event.frame.width;
      entry.height = event.frame.height;
    }
    counts.set(key, entry);
  }
}
setInterval(() => {
  for (const [key, entry] of counts) {
    const [participant, kind] = key.split('/');
    say({ event: 'frames', participant, kind, ...entry });
  }
}, 500);

room
  .on(RoomEvent.TrackSubscribed, (track, publication, participant) => {
    say({ event: 'subscribed', participant: participant.identity, kind: kindName(track.kind), name: publication.name });
    drain(track, participant).catch(() => {});
  })
  .on(RoomEvent.TrackUnsubscribed, (track, publication, participant) => {
    say({ event: 'unsubscribed', participant: participant.identity, kind: kindName(track.kind), name: publication.name });
  })
  .on(RoomEvent.TrackMuted, (publication, participant) => {
    say({ event: 'muted', participant: participant.identity, name: publication.name });
  })
  .on(RoomEvent.TrackUnmuted, (publication, participant) => {
    say({ event: 'unmuted', participant: participant.identity, name: publication.name });
  })
  .on(RoomEvent.ParticipantDisconnected, (participant) => {
    say({ event: 'participant-left', participant: participant.identity });
  });

// A picture of 640×360 in four coloured quadrants, and a 440 Hz tone.
const width = 640, height = 360;
let video = null, timers = [];
function startVideo() {
  const source = new VideoSource(width, height);
  const data = new Uint8Array(width * height * 4);
  const colours = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]];
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const c = colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      data.set([...c, 255], (y * width + x) * 4);
    }
  const frame = new VideoFrame(data, width, height, VideoBufferType.RGBA);
  timers.push(setInterval(() => source.captureFrame(frame), 66));
  return LocalVideoTrack.createVideoTrack('sdk-camera', source);
}
function startAudio() {
  const source = new AudioSource(48000, 1);
  let phase = 0;
  timers.push(setInterval(() => {
    const samples = new Int16Array(480);
    for (let i = 0; i < samples.length; i++, phase++)
      samples[i] = Math.round(8000 * Math.sin((2 * Math.PI * 440 * phase) / 48000));
    source.captureFrame(new AudioFrame(samples, 48000, 1, 480)).catch(() => {});
  }, 10));
  return LocalAudioTrack.createAudioTrack('sdk-microphone', source);
}

const commands = {
  'publish-video': async () => {
    const options = new TrackPublishOptions();
    options.source = TrackSource.SOURCE_CAMERA;
    // One layer: the double answers as a webrtcbin, which cannot receive simulcast.
    options.simulcast = false;
    video = await room.localParticipant.publishTrack(startVideo(), options);
    say({ event: 'published', kind: 'video' });
  },
  'unpublish-video': async () => {
    await room.localParticipant.unpublishTrack(video.sid);
    say({ event: 'unpublished', kind: 'video' });
  },
  'publish-audio': async () => {
    const options = new TrackPublishOptions();
    options.source = TrackSource.SOURCE_MICROPHONE;
    await room.localParticipant.publishTrack(startAudio(), options);
    say({ event: 'published', kind: 'audio' });
  },
  leave: async () => {
    await room.disconnect();
    say({ event: 'left' });
    timers.forEach(clearInterval);
    process.exit(0);
  },
};

try {
  await room.connect(url, token, { autoSubscribe: true, dynacast: false });
  say({ event: 'connected', sid: room.localParticipant.sid });
} catch (error) {
  say({ event: 'error', message: String(error) });
  process.exit(1);
}
for await (const line of createInterface({ input: process.stdin })) {
  const command = commands[line.trim()];
  if (!command) continue;
  try {
    await command();
  } catch (error) {
    say({ event: 'error', command: line.trim(), message: String(error) });
  }
}
