#include "ui/idleview.h"

#include "media/speechtranscriber.h"
#include "state/appstate.h"
#include "ui/divider.h"
#include "ui/dot.h"
#include "ui/header.h"
#include "ui/labels.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/roundedframe.h"
#include "widgets/segmentedpicker.h"
#include "widgets/toggleswitch.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace quorl {

namespace {

const QString whoKey = QStringLiteral("who");

// Characters as the member sees them: a family emoji or a letter with its accent counts once.
qsizetype userPerceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The editor keeps to plain text, with no frame or background of its own: the rounded box
// behind it draws both.
QPlainTextEdit *makeEditor()
{
    auto *editor = new QPlainTextEdit;
    editor->setFrameShape(QFrame::NoFrame);
    editor->setFont(Typography::font(TextStyle::Body));
    editor->setFixedHeight(64);
    editor->setTabChangesFocus(true);
    // Lines wrap at the editor's width, so only a long text scrolls, and only up and down.
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->document()->setDocumentMargin(0);
    editor->viewport()->setAutoFillBackground(false);
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(palette);
    return editor;
}

} // namespace

IdleView::IdleView(AppState &state, const Me &user, QSettings &settings,
                   std::unique_ptr<SpeechTranscriber> speech, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_settings(settings)
    , m_speech(std::move(speech))
    , m_who(settings.contains(whoKey) ? settings.value(whoKey).toString() : QStringLiteral("human"))
    , m_header(new Header(user))
    , m_available(new ToggleSwitch)
    , m_availableCaption(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_editor(makeEditor())
    , m_dictate(new Button({}, Button::Style::Plain))
    , m_whoPicker(new SegmentedPicker)
    , m_price(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_helpers(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_findHelp(new Button(QStringLiteral("Find help"), Button::Style::Prominent))
    , m_connectionDot(new Dot)
    , m_connectionText(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
{
    // The availability switch, its label before it.
    m_available->setObjectName(QStringLiteral("available"));
    m_available->setAccessibleName(QStringLiteral("Available to help"));
    m_availableCaption->setObjectName(QStringLiteral("availableCaption"));
    auto *switchLabel = new QVBoxLayout;
    switchLabel->setSpacing(2);
    switchLabel->addWidget(Labels::text(QStringLiteral("Available to help"), TextStyle::Body,
                                        {ColorRole::Primary}, QFont::Medium));
    switchLabel->addWidget(m_availableCaption);
    auto *switchRow = new QHBoxLayout;
    switchRow->setSpacing(8);
    switchRow->addLayout(switchLabel, 1);
    switchRow->addWidget(m_available, 0, Qt::AlignVCenter);
    // The state decides: the switch shows whatever `available` becomes.
    connect(m_available, &ToggleSwitch::clicked, this, [this](bool on) {
        m_state.setAvailable(on);
        showAvailable(m_state.available());
    });

    // The input row: the editor in its rounded box, and the dictation button.
    m_editor->setObjectName(QStringLiteral("askText"));
    auto *editorBox = new RoundedFrame;
    editorBox->setCornerRadius(8);
    editorBox->setFill(RoleColor{ColorRole::TextBackground});
    editorBox->setStroke(RoleColor{ColorRole::Quaternary}, 1);
    auto *editorPadding = new QVBoxLayout(editorBox);
    editorPadding->setContentsMargins(6, 6, 6, 6);
    editorPadding->addWidget(m_editor);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &IdleView::updateFindHelp);

    m_dictate->setObjectName(QStringLiteral("dictate"));
    m_dictate->setSymbolSize(26);
    connect(m_dictate, &Button::clicked, this, [this] { m_speech->toggle(); });
    // Each result is the whole transcription so far, so it replaces what the editor holds.
    m_speech->onText = [this](const QString &text) {
        m_editor->setPlainText(text);
        m_editor->moveCursor(QTextCursor::End);
    };
    connect(m_speech.get(), &SpeechTranscriber::isRecordingChanged, this, &IdleView::showRecording);

    auto *inputRow = new QHBoxLayout;
    inputRow->setSpacing(8);
    inputRow->addWidget(editorBox, 1, Qt::AlignTop);
    inputRow->addWidget(m_dictate, 0, Qt::AlignTop);

    m_whoPicker->setObjectName(QStringLiteral("who"));
    m_whoPicker->setLabel(QStringLiteral("Who"));
    m_whoPicker->addSegment(QStringLiteral("Human"), QStringLiteral("human"));
    m_whoPicker->addSegment(QStringLiteral("Bot"), QStringLiteral("bot"));
    m_whoPicker->addSegment(QStringLiteral("Either"), QStringLiteral("either"));
    // A stored value of another kind selects no segment and is still what the form sends.
    m_whoPicker->setCurrentValue(m_who);
    connect(m_whoPicker, &SegmentedPicker::activated, this, &IdleView::pickWho);

    m_price->setObjectName(QStringLiteral("price"));
    m_helpers->setObjectName(QStringLiteral("helpers"));
    auto *priceRow = new QHBoxLayout;
    priceRow->setSpacing(8);
    priceRow->addWidget(m_price);
    priceRow->addStretch(1);
    priceRow->addWidget(m_helpers);

    m_findHelp->setObjectName(QStringLiteral("findHelp"));
    m_findHelp->setSymbol(QStringLiteral("lifepreserver"));
    m_findHelp->setControlSize(Button::ControlSize::Large);
    m_findHelp->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_findHelp, &Button::clicked, this, [this] { m_state.askForHelp(typedText(), m_who); });

    auto *askForm = new QVBoxLayout;
    askForm->setSpacing(8);
    askForm->addWidget(Labels::text(QStringLiteral("What do you need help with?"), TextStyle::Body,
                                    {ColorRole::Primary}, QFont::Medium));
    askForm->addLayout(inputRow);
    askForm->addWidget(m_whoPicker);
    askForm->addLayout(priceRow);
    askForm->addWidget(m_findHelp);

    // The status row.
    m_connectionDot->setObjectName(QStringLiteral("connectionDot"));
    m_connectionText->setObjectName(QStringLiteral("connectionText"));
    auto *signOut = new Button(QStringLiteral("Sign out"), Button::Style::Link);
    signOut->setObjectName(QStringLiteral("signOut"));
    signOut->setTextStyle(TextStyle::Caption);
    connect(signOut, &Button::clicked, this, [this] { m_state.signOut(); });
    auto *quit = new Button(QStringLiteral("Quit"), Button::Style::Link);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setTextStyle(TextStyle::Caption);
    connect(quit, &Button::clicked, this, [] { QCoreApplication::quit(); });
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addWidget(m_connectionDot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_connectionText, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    statusRow->addWidget(signOut, 0, Qt::AlignVCenter);
    statusRow->addWidget(quit, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(m_header);
    column->addLayout(switchRow);
    column->addWidget(new Divider);
    column->addLayout(askForm);
    column->addWidget(new Divider);
    column->addLayout(statusRow);

    connect(&m_state, &AppState::availableChanged, this, &IdleView::showAvailable);
    connect(&m_state, &AppState::connectionChanged, this, &IdleView::showConnection);
    connect(&m_state, &AppState::helpersInRangeChanged, this, &IdleView::showHelpers);
    connect(&m_state, &AppState::busyChanged, this, &IdleView::updateFindHelp);

    setUser(user);
    showAvailable(m_state.available());
    showConnection(m_state.connection());
    showHelpers(m_state.helpersInRange());
    showRecording(m_speech->isRecording());
}

IdleView::~IdleView() = default;

void IdleView::setUser(const Me &user)
{
    m_header->setUser(user);
    m_price->setText(QStringLiteral("~4 credits/min · you have ")
                     + QString::number(user.credits.total));
}

void IdleView::showAvailable(bool available)
{
    m_available->setChecked(available);
    m_availableCaption->setText(available ? QStringLiteral("You'll get help requests.")
                                          : QStringLiteral("Nothing will reach you."));
}

void IdleView::showConnection(Connection connection)
{
    switch (connection) {
    case Connection::Online:
        m_connectionDot->setColor({ColorRole::Green});
        m_connectionText->setText(QStringLiteral("Connected"));
        break;
    case Connection::Connecting:
        m_connectionDot->setColor({ColorRole::Orange});
        m_connectionText->setText(QStringLiteral("Connecting…"));
        break;
    case Connection::Offline:
        m_connectionDot->setColor({ColorRole::Gray});
        m_connectionText->setText(QStringLiteral("Offline"));
        break;
    }
    updateFindHelp();
}

void IdleView::showHelpers(std::optional<qint64> count)
{
    m_helpers->setVisible(count.has_value());
    m_helpers->setText(count ? QString::number(*count) + QStringLiteral(" just above you")
                             : QString());
}

void IdleView::showRecording(bool recording)
{
    m_dictate->setSymbol(recording ? QStringLiteral("stop.circle.fill")
                                   : QStringLiteral("mic.circle.fill"));
    m_dictate->setForeground({recording ? ColorRole::Red : ColorRole::Blue});
    m_dictate->setToolTip(recording ? QStringLiteral("Stop") : QStringLiteral("Dictate"));
}

void IdleView::pickWho(int index)
{
    const QString who = m_whoPicker->segmentValue(index).toString();
    if (who == m_who)
        return;
    m_who = who;
    m_settings.setValue(whoKey, m_who);
}

// The text as typed: toPlainText() would also turn no-break spaces into spaces and line
// separators into line feeds. Only the breaks between paragraphs become line feeds (a typed
// paragraph separator is one of them: the editor keeps no difference).
QString IdleView::typedText() const
{
    QString text = m_editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void IdleView::updateFindHelp()
{
    const bool enabled = !m_state.busy() && userPerceivedLength(typedText().trimmed()) >= 10
        && m_state.connection() == Connection::Online;
    m_findHelp->setEnabled(enabled);
}

} // namespace quorl
