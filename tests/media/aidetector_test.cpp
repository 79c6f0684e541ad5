#include "media/aidetector.h"

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

struct Case
{
    const char *what;
    std::optional<QString> bundleId;
    QString title;
    std::optional<QString> label;
};

void expectLabels(const QList<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AIDetector::label(c.bundleId, c.title), c.label);
    }
}

const std::optional<QString> none;

} // namespace

TEST(AIDetector, LabelsKnownApplicationsWhateverTheTitleAndEverythingElseByTitle)
{
    expectLabels({
        {"chat application, any title", "com.openai.chat", "Untitled", "ChatGPT"},
        {"identity compared exactly", "COM.OPENAI.CHAT", "Untitled", none},
        {"editor without a hint", "com.microsoft.VSCode", "main.py — project", none},
        {"editor with a hint", "com.microsoft.VSCode", "Claude Code — project", "Claude Code"},
        {"IDE without a hint", "com.jetbrains.intellij", "main.py — project", none},
        {"IDE with a hint", "com.jetbrains.intellij", "Claude Code — project", "Claude Code"},
        {"terminal running the agent", "org.gnome.Terminal", "✳ Claude Code", "Claude Code"},
        {"em dash before the agent", "org.gnome.Terminal", "zsh — claude", "Claude Code"},
        {"triangle before the agent", "org.gnome.Terminal", "repo ◂ claude", "Claude Code"},
        {"agent with options", "org.gnome.Terminal", "claude --resume", "Claude Code"},
        {"web application in a tab", "firefox", "New chat - claude.ai — Mozilla Firefox", "Claude"},
        {"local models", "org.gnome.Terminal", "ollama run llama3", "Ollama"},
        {"earlier pattern wins, not earlier position", none, "cursor vs copilot", "Copilot"},
        {"14 before 15", none, "OpenAI and Anthropic", "Anthropic"},
        {"matched lower-cased", none, "CHATGPT", "ChatGPT"},
        {"no word boundaries", none, "Encursor notes", "Cursor"},
        {"no identity, no hint", none, "Notes", none},
        {"hyphen is not an em dash", "org.gnome.Terminal", "zsh - claude", none},
        {"later hints", none, "NotebookLM · HuggingFace · Perplexity", "Perplexity"},
    });
}

TEST(AIDetector, KnowsTheLinuxBuildsOfTheSameProducts)
{
    const struct
    {
        const char *label;
        QStringList identities;
    } products[] = {
        {"Claude",
         {"com.anthropic.claudefordesktop", "com.anthropic.Claude", "com.anthropic.claude",
          "claude-desktop", "Claude"}},
        {"ChatGPT", {"com.openai.chat", "ChatGPT", "Chatgpt", "com.openai.ChatGPT"}},
        {"Cursor", {"com.todesktop.230313mzl4w4u92", "Cursor", "cursor"}},
        {"Windsurf", {"com.exafunction.windsurf", "Windsurf", "windsurf", "Windsurf - Next"}},
        {"Antigravity", {"com.google.antigravity", "Antigravity", "antigravity"}},
        {"Warp", {"dev.warp.Warp-Stable", "dev.warp.Warp"}},
    };
    for (const auto &product : products) {
        for (const QString &identity : product.identities) {
            SCOPED_TRACE(identity.toStdString());
            EXPECT_EQ(AIDetector::label(identity, QStringLiteral("Untitled")),
                      QString::fromUtf8(product.label));
        }
    }
}

TEST(AIDetector, JudgesEveryBuildOfTheTwoEditorsByTitleAlone)
{
    const QStringList editors = {"com.microsoft.VSCode",
                                 "Code",
                                 "code",
                                 "code-url-handler",
                                 "com.jetbrains.intellij",
                                 "jetbrains-idea",
                                 "jetbrains-idea-ce",
                                 "jetbrains-idea-community"};
    for (const QString &identity : editors) {
        SCOPED_TRACE(identity.toStdString());
        EXPECT_EQ(AIDetector::label(identity, QStringLiteral("main.py — project")), none);
        EXPECT_EQ(AIDetector::label(identity, QStringLiteral("Claude Code — project")),
                  QStringLiteral("Claude Code"));
        EXPECT_EQ(AIDetector::label(identity, QStringLiteral("copilot chat")),
                  QStringLiteral("Copilot"));
    }
}
