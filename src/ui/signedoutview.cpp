#include "ui/signedoutview.h"

#include "state/appstate.h"
#include "ui/divider.h"
#include "ui/labels.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/spinner.h"
#include "widgets/symbolview.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quorl {

SignedOutView::SignedOutView(AppState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_signIn(new Button(QStringLiteral("Sign in with LinkedIn"), Button::Style::Prominent))
    , m_spinner(new Spinner(Spinner::ControlSize::Small))
    , m_server(new QLineEdit)
{
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(Labels::text(QStringLiteral("Quorl"), TextStyle::Title2, {ColorRole::Primary},
                                   QFont::Bold));
    titles->addWidget(Labels::text(QStringLiteral("People helping people get good at AI."),
                                   TextStyle::Caption, {ColorRole::Secondary}));
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new SymbolView(QStringLiteral("lifepreserver.fill"), 28, {ColorRole::Blue}),
                        0, Qt::AlignVCenter);
    titleRow->addLayout(titles, 1);

    m_signIn->setObjectName(QStringLiteral("signIn"));
    m_signIn->setSymbol(QStringLiteral("person.crop.circle.badge.checkmark"));
    m_signIn->setControlSize(Button::ControlSize::Large);
    m_signIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A sign-in goes to the address in the field, or to none when the state refused it.
    connect(m_signIn, &Button::clicked, this, [this] {
        if (commitServerURL())
            m_state.signIn();
    });

    m_spinner->setObjectName(QStringLiteral("spinner"));

    m_server->setObjectName(QStringLiteral("serverField"));
    m_server->setFont(Typography::monospaced(Typography::font(TextStyle::Caption)));
    m_server->setPlaceholderText(QString::fromLatin1(AppState::defaultServerURL));
    // The address is handed over when editing ends: a half-typed one would be refused.
    connect(m_server, &QLineEdit::editingFinished, this, &SignedOutView::commitServerURL);

    auto *serverBlock = new QVBoxLayout;
    serverBlock->setSpacing(4);
    serverBlock->addWidget(
        Labels::text(QStringLiteral("Server"), TextStyle::Caption, {ColorRole::Secondary}));
    serverBlock->addWidget(m_server);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(titleRow);
    column->addWidget(m_signIn);
    column->addWidget(m_spinner, 0, Qt::AlignLeft);
    column->addWidget(new Divider);
    column->addLayout(serverBlock);

    connect(&m_state, &AppState::busyChanged, this, &SignedOutView::showBusy);
    connect(&m_state, &AppState::serverURLChanged, this, &SignedOutView::showServerURL);
    showBusy(m_state.busy());
    showServerURL(m_state.serverURL());
}

void SignedOutView::showBusy(bool busy)
{
    m_signIn->setEnabled(!busy);
    m_spinner->setVisible(busy);
}

// Hands the field's text to the state; false when the state refused it.
bool SignedOutView::commitServerURL()
{
    const QString text = m_server->text();
    if (text == m_state.serverURL())
        return true;
    m_state.setServerURL(text);
    return m_state.serverURL() == text;
}

void SignedOutView::showServerURL(const QString &url)
{
    // The field's own edits come back unchanged; leaving them alone keeps the cursor in place.
    if (m_server->text() != url)
        m_server->setText(url);
}

} // namespace quorl
