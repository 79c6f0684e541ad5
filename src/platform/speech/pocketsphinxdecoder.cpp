#include "pocketsphinxdecoder.h"

#include <QDir>
#include <QFileInfo>

#include <pocketsphinx.h>

#include <stdexcept>

namespace quorl {

namespace {

struct ModelFiles
{
    QByteArray acousticModel;
    QByteArray languageModel;
    QByteArray dictionary;
};

ModelFiles modelFiles(const QString &directory)
{
    const QDir dir(directory);
    return {QFile::encodeName(dir.filePath(QStringLiteral("en-us"))),
            QFile::encodeName(dir.filePath(QStringLiteral("en-us.lm.bin"))),
            QFile::encodeName(dir.filePath(QStringLiteral("cmudict-en-us.dict")))};
}

} // namespace

QString PocketSphinxDecoder::packagedModel()
{
    return QStringLiteral(QUORL_POCKETSPHINX_MODEL);
}

bool PocketSphinxDecoder::hasModel(const QString &modelDirectory)
{
    const ModelFiles files = modelFiles(modelDirectory);
    return QFileInfo(QFile::decodeName(files.acousticModel) + QStringLiteral("/mdef")).isReadable()
        && QFileInfo(QFile::decodeName(files.languageModel)).isReadable()
        && QFileInfo(QFile::decodeName(files.dictionary)).isReadable();
}

PocketSphinxDecoder::PocketSphinxDecoder(const QString &modelDirectory)
{
    const ModelFiles files = modelFiles(modelDirectory);
    // The library's own log would otherwise fill the application's standard error.
    cmd_ln_t *config
        = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.constData(), "-lm",
                      files.languageModel.constData(), "-dict", files.dictionary.constData(),
                      "-logfn", "/dev/null", nullptr);
    if (!config)
        throw std::runtime_error("the speech model could not be configured");
    m_decoder = ps_init(config);
    cmd_ln_free_r(config);
    if (!m_decoder)
        throw std::runtime_error("the speech model could not be loaded");
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    ps_free(m_decoder);
}

void PocketSphinxDecoder::startUtterance()
{
    if (m_inUtterance)
        ps_end_utt(m_decoder);
    m_inUtterance = ps_start_utt(m_decoder) == 0;
    if (!m_inUtterance)
        throw std::runtime_error("the speech decoder could not start");
}

void PocketSphinxDecoder::process(std::span<const int16_t> samples)
{
    if (ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, FALSE) < 0)
        throw std::runtime_error("the speech decoder rejected the audio");
}

bool PocketSphinxDecoder::inSpeech() const
{
    return ps_get_in_speech(m_decoder) != 0;
}

QString PocketSphinxDecoder::hypothesis() const
{
    int32 score = 0;
    const char *text = ps_get_hyp(m_decoder, &score);
    return text ? QString::fromUtf8(text) : QString();
}

QString PocketSphinxDecoder::endUtterance()
{
    if (m_inUtterance) {
        ps_end_utt(m_decoder);
        m_inUtterance = false;
    }
    return hypothesis();
}

} // namespace quorl
