/*
 * Fills a buffer from the kernel's getrandom and encodes it as URL-safe base64 without padding; 16
 * bytes give 22 characters.
 */
#include "api/crypto.h"

#include <QByteArray>

#include <cerrno>
#include <stdexcept>
#include <sys/random.h>
#include <system_error>

namespace quorl::Crypto {

QString randomToken(int bytes)
{
    if (bytes < 0)
        throw std::invalid_argument("randomToken: negative byte count");
    QByteArray buffer(bytes, '\0');
    qsizetype filled = 0;
    // getrandom may return fewer bytes than asked, so the loop resumes at the filled offset; EINTR
    // retries, and any other error throws.
    while (filled < buffer.size()) {
        const ssize_t got = getrandom(buffer.data() + filled, size_t(buffer.size() - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += got;
    }
    return QString::fromLatin1(
        buffer.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace quorl::Crypto
