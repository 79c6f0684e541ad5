#pragma once

#include <QWidget>

class QLineEdit;

namespace quorl {

class AppState;
class Button;
class Spinner;

// What the panel shows while nobody is signed in: the product, the sign-in button and the
// service address.
class SignedOutView : public QWidget
{
    Q_OBJECT
public:
    explicit SignedOutView(AppState &state, QWidget *parent = nullptr);

private:
    void showBusy(bool busy);
    void showServerURL(const QString &url);
    bool commitServerURL();

    AppState &m_state;
    Button *m_signIn;
    Spinner *m_spinner;
    QLineEdit *m_server;
};

} // namespace quorl
