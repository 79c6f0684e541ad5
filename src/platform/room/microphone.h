#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace quorl {

// The member's microphone as Opus RTP: source → audioconvert → audioresample → valve → opusenc →
// rtpopuspay, in a pipeline of its own, so a device that fails takes no connection down with it.
// The packets go to the sending bin made last (a fresh join makes a new one). Main thread only;
// GStreamer's callbacks are posted back through a relay that outlives neither side.
class Microphone : public QObject
{
    Q_OBJECT
public:
    // Makes the capturing element; without one, the desktop's default microphone.
    using SourceFactory = std::function<GstElement *()>;

    explicit Microphone(const SourceFactory &source, QObject *parent = nullptr);
    ~Microphone() override;

    // Returns once the first sound came through; throws RoomError with what the device reported
    // (devices may fail only once the pipeline runs, so this waits for sound or an error).
    QCoro::Task<> start(std::chrono::milliseconds deadline);

    // A new bin whose "src" pad gives the packets, for a sending transceiver; it is floating,
    // for the pipeline the caller adds it to. The bin made before stops receiving packets.
    GstElement *createOutput();
    void detachOutput();
    // The RTP caps to prefer on the transceiver (payload type and SSRC included).
    QString rtpCaps() const;
    // The mid of the m-line the microphone went out on, for its header extension.
    void setMid(const QString &mid);

    // Muted, nothing is sent at all.
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }

    // Shared with GStreamer's callbacks; opaque outside the implementation.
    struct Relay;

private:
    void settleStart(const QString &error);
    void onError(const QString &message);

    std::shared_ptr<Relay> m_relay;
    GstElement *m_pipeline = nullptr;
    GstElement *m_valve = nullptr;
    // The device's element, owned by the pipeline.
    GstElement *m_source = nullptr;
    unsigned m_ssrc;
    GstElement *m_midExtension = nullptr;
    bool m_muted = false;
    bool m_started = false;
    QString m_unavailable;
    std::function<void(const QString &error)> m_settle;
};

} // namespace quorl
