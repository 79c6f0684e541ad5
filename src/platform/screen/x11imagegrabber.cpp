#include "platform/screen/x11imagegrabber.h"

#include <QSysInfo>

#include <sys/ipc.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/shm.h>

#include <string>

namespace quorl {

namespace {

void requireLayout(const X11Connection &x, int depth)
{
    const xcb_setup_t *setup = xcb_get_setup(x.get());
    const bool hostLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    const bool serverLittleEndian = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool thirtyTwoBits = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            thirtyTwoBits = it.data->bits_per_pixel == 32;
    }
    if ((depth != 24 && depth != 32) || !thirtyTwoBits || hostLittleEndian != serverLittleEndian)
        throw X11Error("the X server's pixel layout (depth " + std::to_string(depth)
                       + ") is not supported");
}

} // namespace

void X11ImageGrabber::copyOpaque(uint32_t *to, const uint32_t *from, qsizetype count)
{
    qsizetype i = 0;
#ifdef __SSE2__
    // Four pixels at a time: this runs over every pixel of every frame.
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    for (; i + 4 <= count; i += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_or_si128(pixels, alpha));
    }
#endif
    for (; i < count; ++i)
        to[i] = from[i] | 0xff000000u;
}

void X11ImageGrabber::makeOpaque(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<uint32_t *>(image.scanLine(y));
        copyOpaque(line, line, image.width());
    }
    if (image.format() != QImage::Format_RGB32)
        image.reinterpretAsFormat(QImage::Format_RGB32);
}

X11ImageGrabber::X11ImageGrabber(X11Connection &x, Method method)
    : m_x(x)
    , m_method(method)
{
    if (!m_x.has(X11Connection::Extension::Shm))
        m_method = Method::GetImage;
}

X11ImageGrabber::~X11ImageGrabber()
{
    release();
}

bool X11ImageGrabber::reserve(size_t bytes)
{
    if (m_memory && m_size >= bytes)
        return true;
    release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void *memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(m_x.get());
    const int error = m_x.errorOf(xcb_shm_attach_checked(m_x.get(), segment, id, false));
    // Once the server holds it, the segment is marked for removal so no crash leaves it behind.
    shmctl(id, IPC_RMID, nullptr);
    if (error != 0) {
        shmdt(memory);
        return false;
    }
    m_segment = segment;
    m_memory = memory;
    m_size = bytes;
    return true;
}

void X11ImageGrabber::release()
{
    if (!m_memory)
        return;
    xcb_discard_reply(m_x.get(), xcb_shm_detach_checked(m_x.get(), m_segment).sequence);
    xcb_flush(m_x.get());
    shmdt(m_memory);
    m_memory = nullptr;
    m_size = 0;
    m_segment = 0;
}

QImage X11ImageGrabber::grab(xcb_drawable_t drawable, const QRect &rect, int depth)
{
    requireLayout(m_x, depth);
    const QImage::Format format
        = depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const size_t bytes = size_t(rect.width()) * size_t(rect.height()) * 4;
    QImage image;
    // A segment the server cannot attach sends every later grab through GetImage.
    if (m_method == Method::SharedMemory && !reserve(bytes))
        m_method = Method::GetImage;
    if (m_method == Method::SharedMemory) {
        m_x.reply(xcb_shm_get_image_reply,
                  xcb_shm_get_image(m_x.get(), drawable, rect.x(), rect.y(), rect.width(),
                                    rect.height(), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
                  "reading the picture");
        image = QImage(static_cast<uchar *>(m_memory), rect.width(), rect.height(),
                       rect.width() * 4, format);
    } else {
        m_reply = m_x.reply(xcb_get_image_reply,
                            xcb_get_image(m_x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, rect.x(),
                                          rect.y(), rect.width(), rect.height(), ~0u),
                            "reading the picture");
        if (size_t(xcb_get_image_data_length(m_reply.get())) < bytes)
            throw X11Error("reading the picture: the X server sent too little");
        image = QImage(xcb_get_image_data(m_reply.get()), rect.width(), rect.height(),
                       rect.width() * 4, format);
    }
    return image;
}

} // namespace quorl
