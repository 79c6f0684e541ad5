#include "media/aidetector.h"

#include <QHash>
#include <QStringList>

namespace quorl::AIDetector {

namespace {

// One AI product and every identity its builds give their windows: the macOS bundle id (which a
// Flatpak or a port may set as its class) and the WM_CLASS classes of its Linux builds, in each
// spelling packagers use.
struct Product
{
    QString label;
    // General code editors: their windows count only when the title names an AI tool.
    bool byTitleOnly;
    QStringList identities;
};

const QList<Product> &products()
{
    static const QList<Product> table = {
        {QStringLiteral("Claude"),
         false,
         {QStringLiteral("com.anthropic.claudefordesktop"), QStringLiteral("com.anthropic.Claude"),
          QStringLiteral("com.anthropic.claude"), QStringLiteral("claude-desktop"),
          QStringLiteral("Claude")}},
        {QStringLiteral("ChatGPT"),
         false,
         {QStringLiteral("com.openai.chat"), QStringLiteral("ChatGPT"), QStringLiteral("Chatgpt"),
          QStringLiteral("com.openai.ChatGPT")}},
        {QStringLiteral("Cursor"),
         false,
         {QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("Cursor"),
          QStringLiteral("cursor")}},
        {QStringLiteral("Windsurf"),
         false,
         {QStringLiteral("com.exafunction.windsurf"), QStringLiteral("Windsurf"),
          QStringLiteral("windsurf"), QStringLiteral("Windsurf - Next")}},
        {QStringLiteral("VS Code"),
         true,
         {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("Code"), QStringLiteral("code"),
          QStringLiteral("code-url-handler")}},
        {QStringLiteral("Antigravity"),
         false,
         {QStringLiteral("com.google.antigravity"), QStringLiteral("Antigravity"),
          QStringLiteral("antigravity")}},
        {QStringLiteral("Warp"),
         false,
         {QStringLiteral("dev.warp.Warp-Stable"), QStringLiteral("dev.warp.Warp")}},
        {QStringLiteral("IntelliJ"),
         true,
         {QStringLiteral("com.jetbrains.intellij"), QStringLiteral("jetbrains-idea"),
          QStringLiteral("jetbrains-idea-ce"), QStringLiteral("jetbrains-idea-community")}},
    };
    return table;
}

const QHash<QString, const Product *> &productsByIdentity()
{
    static const QHash<QString, const Product *> index = [] {
        QHash<QString, const Product *> byIdentity;
        for (const Product &product : products()) {
            for (const QString &identity : product.identities)
                byIdentity.insert(identity, &product);
        }
        return byIdentity;
    }();
    return index;
}

struct TitleHint
{
    QString pattern; // lower case
    QString label;
};

// In priority order: when a title holds several patterns, the earliest in this list wins.
const QList<TitleHint> &titleHints()
{
    static const QList<TitleHint> hints = {
        {QStringLiteral("claude code"), QStringLiteral("Claude Code")},
        {QStringLiteral("\u25C2 claude"), QStringLiteral("Claude Code")},
        {QStringLiteral("\u2014 claude"), QStringLiteral("Claude Code")},
        {QStringLiteral("claude --"), QStringLiteral("Claude Code")},
        {QStringLiteral("claude.ai"), QStringLiteral("Claude")},
        {QStringLiteral("chatgpt"), QStringLiteral("ChatGPT")},
        {QStringLiteral("codex"), QStringLiteral("Codex")},
        {QStringLiteral("gemini"), QStringLiteral("Gemini")},
        {QStringLiteral("copilot"), QStringLiteral("Copilot")},
        {QStringLiteral("cursor"), QStringLiteral("Cursor")},
        {QStringLiteral("aider"), QStringLiteral("Aider")},
        {QStringLiteral("ollama"), QStringLiteral("Ollama")},
        {QStringLiteral("perplexity"), QStringLiteral("Perplexity")},
        {QStringLiteral("anthropic"), QStringLiteral("Anthropic")},
        {QStringLiteral("openai"), QStringLiteral("OpenAI")},
        {QStringLiteral("huggingface"), QStringLiteral("Hugging Face")},
        {QStringLiteral("notebooklm"), QStringLiteral("NotebookLM")},
    };
    return hints;
}

// A substring anywhere in the fully case-mapped title; no trimming, no word boundaries.
std::optional<QString> titleLabel(const QString &title)
{
    const QString lowered = title.toLower();
    for (const TitleHint &hint : titleHints()) {
        if (lowered.contains(hint.pattern))
            return hint.label;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> label(const std::optional<QString> &bundleId, const QString &title)
{
    if (bundleId) {
        const Product *product = productsByIdentity().value(*bundleId);
        if (product && !product->byTitleOnly)
            return product->label;
    }
    return titleLabel(title);
}

} // namespace quorl::AIDetector
