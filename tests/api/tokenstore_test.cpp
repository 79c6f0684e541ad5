/*
 * Tests TokenStore, which keeps the access and refresh tokens either in the keychain or in
 * tokens.json under the Quorl data folder, and chooses that mode once per process. Every test
 * points XDG_DATA_HOME into a fresh temporary tree, installs a FakeSecretStore as the Keychain
 * backend and calls resetMode, so each behaves like a new process. TokenFileTest also forces file
 * mode through QUORL_TOKEN_STORE. The keychain-mode tests cover moving a token out of the file on
 * first read, keychain precedence, failing writes and reads, and deletion. The file-mode tests
 * cover owner-only permissions, restarts and malformed files.
 */
#include "api/keychain.h"
#include "api/tokenstore.h"
#include "support/fakesecretstore.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quorl;

namespace {

// Qt reports the User flags beside the Owner ones for files the test process owns, so an
// owner-only file (0600) has both pairs set.
constexpr auto ownerOnlyFile
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
// Folders also need the execute (search) bit, which makes 0700.
constexpr auto ownerOnlyFolder = ownerOnlyFile | QFile::ExeOwner | QFile::ExeUser;

// Every case gets a fresh data folder whose parents do not exist yet, a fresh fake keychain and
// a mode that is decided anew, as in a new process.
class TokenStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // qgetenv gives a null array for an unset variable; restore uses that to unset it again
        // instead of leaving it set to empty.
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        m_savedChoice = qgetenv("QUORL_TOKEN_STORE");
        // The data home lies under a home folder that does not exist yet inside the temporary
        // root, so nothing on the path to the token file exists before the store runs.
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        qunsetenv("QUORL_TOKEN_STORE");
        // Keychain takes ownership of the fake. m_keychain keeps a plain pointer so tests can
        // preload items, count probes and make reads or writes fail.
        auto keychain = std::make_unique<test::FakeSecretStore>();
        m_keychain = keychain.get();
        Keychain::setBackend(std::move(keychain));
        // Clears any mode chosen earlier, so the first TokenStore call in this test decides it
        // again under this test's environment.
        TokenStore::resetMode();
    }

    void TearDown() override
    {
        restore("XDG_DATA_HOME", m_savedDataHome);
        restore("QUORL_TOKEN_STORE", m_savedChoice);
        // Reset again so a mode chosen under this test's variables does not carry into the next
        // test.
        TokenStore::resetMode();
    }

    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QString dataHome() const { return m_root.path() + QStringLiteral("/home/.local/share"); }
    QString folder() const { return dataHome() + QStringLiteral("/Quorl"); }
    QString tokenFile() const { return folder() + QStringLiteral("/tokens.json"); }

    void writeTokenFile(const QByteArray &content) const
    {
        // Created with default permissions rather than through TokenStore, so tests start from a
        // folder the store did not make.
        QDir().mkpath(folder());
        QFile file(tokenFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QJsonObject tokenFileObject() const
    {
        QFile file(tokenFile());
        // An absent file and content that is not a JSON object both give an empty object, so an
        // expected empty object cannot tell these cases apart.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static QJsonObject object(std::initializer_list<std::pair<QString, QString>> members)
    {
        QJsonObject result;
        for (const auto &[key, value] : members)
            result.insert(key, value);
        return result;
    }

    static QList<QString> appLog(const test::LogCapture &log)
    {
        QList<QString> texts;
        for (const auto &line : log.lines()) {
            // Only this category is counted, so lines from other categories do not change the
            // expected counts.
            if (line.category == QStringLiteral("com.quorl.app.app"))
                texts.append(line.text);
        }
        return texts;
    }

    QTemporaryDir m_root;
    QByteArray m_savedDataHome;
    QByteArray m_savedChoice;
    test::FakeSecretStore *m_keychain = nullptr;
};

// Keychain mode: the fake keychain answers the probe.

TEST_F(TokenStoreTest, FileOnlyTokenMovesIntoTheKeychainAndTheOtherMemberStays)
{
    // Only refresh is read here, so only refresh moves. The read copies it into the keychain under
    // its label, then drops it from the file and leaves access behind.
    writeTokenFile(R"({"access":"a-1","refresh":"r-1"})");

    EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), QStringLiteral("r-1"));

    EXPECT_FALSE(TokenStore::useFile());
    EXPECT_EQ(m_keychain->items.value(QStringLiteral("refresh")), QByteArray("r-1"));
    EXPECT_EQ(m_keychain->labels.value(QStringLiteral("refresh")),
              QStringLiteral("Quorl refresh token"));
    EXPECT_EQ(tokenFileObject(), object({{"access", "a-1"}}));

    // The second read is the keychain's: it holds even with the file gone.
    ASSERT_TRUE(QFile::remove(tokenFile()));
    EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), QStringLiteral("r-1"));
    // Reading from the keychain never recreates the file.
    EXPECT_FALSE(QFile::exists(tokenFile()));
}

TEST_F(TokenStoreTest, KeychainTokenWinsOverTheFileAndLeavesItAlone)
{
    writeTokenFile(R"({"access":"old"})");
    m_keychain->items.insert(QStringLiteral("access"), "new");

    // The keychain value is returned, and the older file copy is left exactly as it was, neither
    // overwritten nor removed.
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), QStringLiteral("new"));
    EXPECT_EQ(tokenFileObject(), object({{"access", "old"}}));
}

TEST_F(TokenStoreTest, FailedKeychainWriteKeepsTheTokenInTheFileAndLogsOnceWithoutIt)
{
    writeTokenFile(R"({"refresh":"r-secret"})");
    // Every keychain write fails, so the move out of the file cannot complete.
    m_keychain->failWrites = true;

    {
        const test::LogCapture log;
        EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), QStringLiteral("r-secret"));
        const QList<QString> lines = appLog(log);
        // Exactly one app line reports the failure, and it must not contain the token text.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_FALSE(lines.first().contains(QStringLiteral("r-secret")))
            << lines.first().toStdString();
    }
    // The token stays in the file and the keychain stays empty, so a failed move loses nothing.
    EXPECT_EQ(tokenFileObject(), object({{"refresh", "r-secret"}}));
    EXPECT_TRUE(m_keychain->items.isEmpty());

    // Once the keychain works again, the next read completes the move.
    m_keychain->failWrites = false;
    EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), QStringLiteral("r-secret"));
    EXPECT_EQ(m_keychain->items.value(QStringLiteral("refresh")), QByteArray("r-secret"));
    // After a successful move the file holds an empty object or is gone; tokenFileObject cannot
    // tell which.
    EXPECT_EQ(tokenFileObject(), QJsonObject());
}

TEST_F(TokenStoreTest, DeletingInKeychainModeAlsoForgetsACopyLeftInTheFile)
{
    writeTokenFile(R"({"access":"a-1","refresh":"r-1"})");
    m_keychain->failWrites = true;
    // The failed move leaves refresh only in the file while the mode is keychain.
    ASSERT_EQ(TokenStore::get(QStringLiteral("refresh")), QStringLiteral("r-1"));
    m_keychain->failWrites = false;

    // Deleting in keychain mode must also remove the file copy; otherwise the get below would find
    // r-1 in the file and move it again.
    TokenStore::set(QStringLiteral("refresh"), std::nullopt);

    EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), std::nullopt);
    EXPECT_EQ(tokenFileObject(), object({{"access", "a-1"}}));
}

TEST_F(TokenStoreTest, KeychainModeWritesItemsAndNeverCreatesTheFile)
{
    // A non-ASCII token checks that keychain items hold the UTF-8 bytes of the text.
    const QString token = QStringLiteral("tök-1");
    TokenStore::set(QStringLiteral("access"), token);
    EXPECT_EQ(m_keychain->items.value(QStringLiteral("access")), token.toUtf8());
    EXPECT_EQ(m_keychain->labels.value(QStringLiteral("access")),
              QStringLiteral("Quorl access token"));

    TokenStore::set(QStringLiteral("access"), QStringLiteral("a-2"));
    TokenStore::set(QStringLiteral("refresh"), QStringLiteral("r-2"));
    EXPECT_EQ(m_keychain->items.value(QStringLiteral("access")), QByteArray("a-2"));

    // A new process with the same keychain finds both.
    TokenStore::resetMode();
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), QStringLiteral("a-2"));
    EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), QStringLiteral("r-2"));

    // Deleting twice, the second time with nothing left, must still leave no item and no file.
    TokenStore::set(QStringLiteral("access"), std::nullopt);
    TokenStore::set(QStringLiteral("access"), std::nullopt);
    EXPECT_FALSE(m_keychain->items.contains(QStringLiteral("access")));
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), std::nullopt);
    EXPECT_FALSE(QFile::exists(tokenFile()));
}

TEST_F(TokenStoreTest, UnreadableKeychainItemCountsAsAbsent)
{
    // Item bytes that do not form readable text make get return nullopt, just as a missing item
    // does.
    m_keychain->items.insert(QStringLiteral("access"), QByteArray("\xff\xfe"));
    m_keychain->items.insert(QStringLiteral("refresh"), QByteArray("r-\xc3"));
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), std::nullopt);
    EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), std::nullopt);

    // A failing read also gives nullopt and logs exactly one app line.
    m_keychain->failReads = true;
    const test::LogCapture log;
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), std::nullopt);
    EXPECT_EQ(appLog(log).size(), 1);
}

// Mode choice.

TEST_F(TokenStoreTest, ModeIsChosenOnceOnFirstUse)
{
    // The first call probes the keychain once and settles on keychain mode, because the fake is
    // usable by default.
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), std::nullopt);
    EXPECT_EQ(m_keychain->probes, 1);

    m_keychain->usable = false;
    // Making the keychain unusable and asking for file mode now changes nothing: the chosen mode
    // stays, no second probe runs and the token goes to the keychain.
    qputenv("QUORL_TOKEN_STORE", "file");
    TokenStore::set(QStringLiteral("access"), QStringLiteral("a-1"));
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), QStringLiteral("a-1"));

    EXPECT_FALSE(TokenStore::useFile());
    EXPECT_EQ(m_keychain->probes, 1);
    EXPECT_EQ(m_keychain->items.value(QStringLiteral("access")), QByteArray("a-1"));
    EXPECT_FALSE(QFile::exists(tokenFile()));
}

TEST_F(TokenStoreTest, EnvironmentOverridesTheProbe)
{
    // Rows: an unset variable leaves the choice to one probe. "file" and "keychain" force their
    // mode without probing, even against what the probe would say. An unknown value such as
    // "other" is ignored and the probe decides, here file, because the keychain is unusable.
    const struct
    {
        const char *choice;
        bool usable;
        bool useFile;
        int probes;
    } cases[] = {
        {nullptr, true, false, 1},     {nullptr, false, true, 1}, {"file", true, true, 0},
        {"keychain", false, false, 0}, {"other", false, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice ? c.choice : "(unset)");
        if (c.choice)
            qputenv("QUORL_TOKEN_STORE", c.choice);
        else
            qunsetenv("QUORL_TOKEN_STORE");
        m_keychain->usable = c.usable;
        // Probes are counted from zero and the mode is reset on each row, so useFile below makes
        // the decision and each row's probe count stands on its own.
        m_keychain->probes = 0;
        TokenStore::resetMode();
        EXPECT_EQ(TokenStore::useFile(), c.useFile);
        EXPECT_EQ(m_keychain->probes, c.probes);
    }
}

// File mode.

class TokenFileTest : public TokenStoreTest
{
protected:
    void SetUp() override
    {
        TokenStoreTest::SetUp();
        // Set after the base SetUp has reset the mode and before any TokenStore call, so the first
        // call of each test chooses file mode.
        qputenv("QUORL_TOKEN_STORE", "file");
    }
};

TEST_F(TokenFileTest, MissingFileReadsEmptyAndOnlyTheFolderIsCreatedOwnerOnly)
{
    // A read with no file returns nullopt and creates no token file, though it does create the
    // folder.
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), std::nullopt);

    EXPECT_TRUE(TokenStore::useFile());
    EXPECT_FALSE(QFile::exists(tokenFile()));
    ASSERT_TRUE(QFileInfo(folder()).isDir());
    // The missing parents were made owner-only too.
    for (const QString &made : {folder(), dataHome(), m_root.path() + QStringLiteral("/home")}) {
        SCOPED_TRACE(made.toStdString());
        EXPECT_EQ(QFileInfo(made).permissions(), ownerOnlyFolder);
    }
}

TEST_F(TokenFileTest, AnExistingFolderIsMadeOwnerOnlyButItsParentsKeepTheirPermissions)
{
    // Group and other read and search bits, which give 0755 together with ownerOnlyFolder;
    // writable adds their write bits for 0777.
    const auto readable = QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const auto writable = readable | QFile::WriteGroup | QFile::WriteOther;
    const struct
    {
        const char *name;
        QFile::Permissions mode;
        bool write;
    } cases[] = {
        {"0755, written", ownerOnlyFolder | readable, true},
        {"0777, written", ownerOnlyFolder | writable, true},
        {"0755, read", ownerOnlyFolder | readable, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row rebuilds the folder with its own wide mode and sets the data home to 0755,
        // which must come through unchanged.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QFile::setPermissions(folder(), c.mode));
        ASSERT_TRUE(QFile::setPermissions(dataHome(), ownerOnlyFolder | readable));

        // Either a write or a read alone must be enough to narrow the existing folder to 0700.
        if (c.write)
            TokenStore::set(QStringLiteral("access"), QStringLiteral("a-1"));
        else
            TokenStore::get(QStringLiteral("access"));

        EXPECT_EQ(QFileInfo(folder()).permissions(), ownerOnlyFolder);
        EXPECT_EQ(QFileInfo(dataHome()).permissions(), ownerOnlyFolder | readable);
        // Only rows that wrote have a token file, which must be 0600.
        if (c.write)
            EXPECT_EQ(QFileInfo(tokenFile()).permissions(), ownerOnlyFile);
    }
}

TEST_F(TokenFileTest, TokensAreWrittenOwnerOnlyAndSurviveARestart)
{
    // With umask 022 a new file would default to 0644; the store must still produce 0600. The old
    // mask is restored below.
    const mode_t savedMask = umask(022);
    TokenStore::set(QStringLiteral("access"), QStringLiteral("a-1"));
    EXPECT_EQ(QFileInfo(tokenFile()).permissions(), ownerOnlyFile);

    // A file left readable by others is narrowed by the next write.
    ASSERT_TRUE(QFile::setPermissions(tokenFile(), ownerOnlyFile | QFile::ReadOther));
    TokenStore::set(QStringLiteral("refresh"), QStringLiteral("r-1"));
    EXPECT_EQ(QFileInfo(tokenFile()).permissions(), ownerOnlyFile);
    umask(savedMask);

    // File mode stores both tokens as string members of one object and never touches the keychain.
    EXPECT_EQ(tokenFileObject(), object({{"access", "a-1"}, {"refresh", "r-1"}}));
    EXPECT_TRUE(m_keychain->items.isEmpty());

    // Reset stands for a restart: file mode is chosen again from the variable, and the tokens are
    // read back from disk.
    TokenStore::resetMode();
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), QStringLiteral("a-1"));
    EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), QStringLiteral("r-1"));

    // Deleting removes only that member and keeps the rest of the file.
    TokenStore::set(QStringLiteral("access"), std::nullopt);
    EXPECT_EQ(tokenFileObject(), object({{"refresh", "r-1"}}));
    EXPECT_EQ(TokenStore::get(QStringLiteral("access")), std::nullopt);
}

TEST_F(TokenFileTest, FileThatIsNotAnObjectOfStringsReadsEmptyAndIsReplacedOnWrite)
{
    // Each content is rejected as a whole: empty, not JSON, not an object, or an object with a
    // member that is not a string. In the sixth, access is a valid string yet still reads as
    // absent because refresh is 7.
    const QByteArray contents[] = {
        "",
        "not json",
        "[\"a-1\"]",
        "\"a-1\"",
        "null",
        R"({"access":"a-1","refresh":7})",
        R"({"access":"a-1","refresh":null})",
        R"({"access":{"token":"a-1"}})",
    };
    for (const QByteArray &content : contents) {
        SCOPED_TRACE(content.toStdString());
        writeTokenFile(content);

        EXPECT_EQ(TokenStore::get(QStringLiteral("access")), std::nullopt);
        EXPECT_EQ(TokenStore::get(QStringLiteral("refresh")), std::nullopt);

        // The write replaces the file with an object holding only the new member, so no earlier
        // member survives, not even a string access like the one in the sixth content.
        TokenStore::set(QStringLiteral("refresh"), QStringLiteral("r-2"));
        EXPECT_EQ(tokenFileObject(), object({{"refresh", "r-2"}}));
    }
}

} // namespace
