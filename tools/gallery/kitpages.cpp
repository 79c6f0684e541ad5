#include "kitpages.h"

#include "gallery.h"
#include "support/fakeservice.h"
#include "widgets/badge.h"
#include "widgets/button.h"
#include "widgets/colors.h"
#include "widgets/elidedlabel.h"
#include "widgets/photoview.h"
#include "widgets/roundedframe.h"
#include "widgets/segmentedpicker.h"
#include "widgets/spinner.h"
#include "widgets/symbols.h"
#include "widgets/symbolview.h"
#include "widgets/toggleswitch.h"
#include "widgets/typography.h"

#include <QBuffer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

namespace quorl::gallery {

namespace {

ElidedLabel *text(const QString &content, TextStyle style = TextStyle::Body,
                  RoleColor color = {ColorRole::Primary})
{
    auto *label = new ElidedLabel(content);
    label->setTextStyle(style);
    label->setColor(color);
    return label;
}

ElidedLabel *heading(const QString &content)
{
    return text(content, TextStyle::Caption, {ColorRole::Secondary});
}

// A page: a column of titled rows on the window background.
class Page
{
public:
    explicit Page(int width = 0)
        : m_root(new QWidget)
        , m_column(new QVBoxLayout(m_root))
    {
        m_column->setContentsMargins(18, 18, 18, 18);
        m_column->setSpacing(8);
        if (width > 0)
            m_root->setFixedWidth(width);
    }

    void section(const QString &title) { m_column->addWidget(heading(title)); }

    QHBoxLayout *row()
    {
        auto *layout = new QHBoxLayout;
        layout->setSpacing(10);
        m_column->addLayout(layout);
        return layout;
    }

    void add(QWidget *widget) { m_column->addWidget(widget); }
    QWidget *finish()
    {
        m_column->addStretch();
        return m_root;
    }
    QWidget *root() const { return m_root; }

private:
    QWidget *m_root;
    QVBoxLayout *m_column;
};

QWidget *typographyPage()
{
    Page page(420);
    const QList<std::pair<QString, TextStyle>> styles{
        {QStringLiteral("Title 2"), TextStyle::Title2},
        {QStringLiteral("Headline"), TextStyle::Headline},
        {QStringLiteral("Body"), TextStyle::Body},
        {QStringLiteral("Callout"), TextStyle::Callout},
        {QStringLiteral("Caption"), TextStyle::Caption},
        {QStringLiteral("Caption 2"), TextStyle::Caption2},
    };
    page.section(QStringLiteral("Text styles"));
    for (const auto &[name, style] : styles) {
        QHBoxLayout *row = page.row();
        auto *sample
            = text(name + QStringLiteral(" — People helping people get good at AI."), style);
        row->addWidget(sample, 1);
        row->addWidget(text(QString::number(Typography::font(style).pointSizeF(), 'f', 1)
                                + QStringLiteral(" pt"),
                            TextStyle::Caption, {ColorRole::Tertiary}));
    }
    page.section(QStringLiteral("Weights and digits"));
    auto *medium = text(QStringLiteral("What do you need help with?"));
    medium->setTextStyle(TextStyle::Body, QFont::Medium);
    page.add(medium);
    auto *bold = text(QStringLiteral("Quorl"));
    bold->setTextStyle(TextStyle::Title2, QFont::Bold);
    page.add(bold);
    auto *digits = text(QStringLiteral("00:00 · 01:23 · 62:05 · 12s · 111s"), TextStyle::Caption,
                        {ColorRole::Secondary});
    digits->setFont(Typography::withMonospacedDigits(Typography::font(TextStyle::Caption)));
    page.add(digits);
    auto *mono = text(QStringLiteral("https://quorl.example/api"));
    mono->setFont(Typography::monospaced(Typography::font(TextStyle::Caption)));
    page.add(mono);
    page.section(QStringLiteral("Foreground levels"));
    for (const auto &[name, role] : QList<std::pair<QString, ColorRole>>{
             {QStringLiteral("Primary"), ColorRole::Primary},
             {QStringLiteral("Secondary"), ColorRole::Secondary},
             {QStringLiteral("Tertiary"), ColorRole::Tertiary},
             {QStringLiteral("Quaternary"), ColorRole::Quaternary}})
        page.add(text(name + QStringLiteral(" — Helpers see a one-line summary, not your screen."),
                      TextStyle::Body, {role}));
    return page.finish();
}

QWidget *swatch(ColorRole role, const QString &name)
{
    auto *cell = new QWidget;
    auto *layout = new QVBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *chip = new RoundedFrame;
    chip->setFixedSize(64, 40);
    chip->setFill(RoleColor{role});
    chip->setStroke(RoleColor{ColorRole::Primary, 0.15});
    layout->addWidget(chip, 0, Qt::AlignHCenter);
    auto *label = text(name, TextStyle::Caption, {ColorRole::Secondary});
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return cell;
}

QWidget *colorsPage()
{
    Page page;
    page.section(QStringLiteral("Colours by role"));
    const QList<std::pair<QString, ColorRole>> roles{
        {QStringLiteral("primary"), ColorRole::Primary},
        {QStringLiteral("secondary"), ColorRole::Secondary},
        {QStringLiteral("tertiary"), ColorRole::Tertiary},
        {QStringLiteral("quaternary"), ColorRole::Quaternary},
        {QStringLiteral("red"), ColorRole::Red},
        {QStringLiteral("green"), ColorRole::Green},
        {QStringLiteral("orange"), ColorRole::Orange},
        {QStringLiteral("blue"), ColorRole::Blue},
        {QStringLiteral("gray"), ColorRole::Gray},
        {QStringLiteral("accent"), ColorRole::Accent},
        {QStringLiteral("on accent"), ColorRole::OnAccent},
        {QStringLiteral("link"), ColorRole::Link},
        {QStringLiteral("control bg"), ColorRole::ControlBackground},
        {QStringLiteral("text bg"), ColorRole::TextBackground},
        {QStringLiteral("window bg"), ColorRole::WindowBackground},
        {QStringLiteral("white"), ColorRole::White},
    };
    auto *grid = new QGridLayout;
    grid->setSpacing(10);
    for (int i = 0; i < roles.size(); ++i)
        grid->addWidget(swatch(roles[i].second, roles[i].first), i / 8, i % 8);
    auto *holder = new QWidget;
    holder->setLayout(grid);
    page.add(holder);
    return page.finish();
}

QWidget *symbolsPage()
{
    Page page;
    const QStringList names = Symbols::names();
    const QList<std::pair<int, RoleColor>> variants{{16, {ColorRole::Primary}},
                                                    {28, {ColorRole::Primary}},
                                                    {28, {ColorRole::Blue}},
                                                    {36, {ColorRole::Secondary}},
                                                    {48, {ColorRole::Red}}};
    page.section(QStringLiteral("Symbols at 16, 28, 28 (blue), 36 (secondary) and 48 (red)"));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    for (int i = 0; i < names.size(); ++i) {
        grid->addWidget(text(names[i], TextStyle::Caption), i, 0);
        for (int v = 0; v < variants.size(); ++v) {
            grid->addWidget(new SymbolView(names[i], variants[v].first, variants[v].second), i,
                            v + 1, Qt::AlignCenter);
        }
    }
    auto *holder = new QWidget;
    holder->setLayout(grid);
    page.add(holder);
    return page.finish();
}

Button *button(const QString &title, Button::Style style,
               Button::ControlSize size = Button::ControlSize::Regular, const QString &symbol = {})
{
    auto *result = new Button(title, style);
    result->setControlSize(size);
    result->setSymbol(symbol);
    return result;
}

QWidget *buttonsPage()
{
    Page page;
    const QList<std::pair<QString, Button::Style>> styles{
        {QStringLiteral("Default"), Button::Style::Default},
        {QStringLiteral("Prominent"), Button::Style::Prominent},
        {QStringLiteral("Plain"), Button::Style::Plain},
        {QStringLiteral("Link"), Button::Style::Link},
        {QStringLiteral("Destructive"), Button::Style::Destructive},
    };
    const QList<std::pair<QString, Button::ControlSize>> sizes{
        {QStringLiteral("small"), Button::ControlSize::Small},
        {QStringLiteral("regular"), Button::ControlSize::Regular},
        {QStringLiteral("large"), Button::ControlSize::Large},
    };
    for (const auto &[sizeName, size] : sizes) {
        page.section(QStringLiteral("Styles, %1, enabled and disabled").arg(sizeName));
        for (const bool enabled : {true, false}) {
            QHBoxLayout *row = page.row();
            for (const auto &[styleName, style] : styles) {
                Button *b = button(styleName, style, size);
                b->setEnabled(enabled);
                row->addWidget(b);
            }
            row->addStretch();
        }
    }
    page.section(QStringLiteral("With symbols"));
    QHBoxLayout *row = page.row();
    row->addWidget(button(QStringLiteral("Mute"), Button::Style::Default,
                          Button::ControlSize::Regular, QStringLiteral("mic.fill")));
    row->addWidget(button(QStringLiteral("Share…"), Button::Style::Default,
                          Button::ControlSize::Regular, QStringLiteral("rectangle.on.rectangle")));
    row->addWidget(button(QStringLiteral("Stop sharing"), Button::Style::Destructive,
                          Button::ControlSize::Regular,
                          QStringLiteral("rectangle.on.rectangle.slash")));
    row->addWidget(button({}, Button::Style::Default, Button::ControlSize::Regular,
                          QStringLiteral("hand.thumbsdown")));
    row->addWidget(button({}, Button::Style::Prominent, Button::ControlSize::Regular,
                          QStringLiteral("hand.thumbsup")));
    row->addStretch();

    page.section(QStringLiteral("Full width, large, prominent"));
    Button *wide
        = button(QStringLiteral("Sign in with LinkedIn"), Button::Style::Prominent,
                 Button::ControlSize::Large, QStringLiteral("person.crop.circle.badge.checkmark"));
    wide->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    page.add(wide);
    Button *find = button(QStringLiteral("Find help"), Button::Style::Prominent,
                          Button::ControlSize::Large, QStringLiteral("lifepreserver"));
    find->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    find->setEnabled(false);
    page.add(find);
    Button *end = button(QStringLiteral("End session"), Button::Style::Destructive,
                         Button::ControlSize::Large);
    end->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    page.add(end);

    page.section(QStringLiteral("Plain symbol buttons, link buttons in caption, keys"));
    row = page.row();
    Button *dictate = button({}, Button::Style::Plain, Button::ControlSize::Regular,
                             QStringLiteral("mic.circle.fill"));
    dictate->setSymbolSize(26);
    dictate->setForeground({ColorRole::Blue});
    row->addWidget(dictate);
    Button *stop = button({}, Button::Style::Plain, Button::ControlSize::Regular,
                          QStringLiteral("stop.circle.fill"));
    stop->setSymbolSize(26);
    stop->setForeground({ColorRole::Red});
    row->addWidget(stop);
    for (const QString &title :
         {QStringLiteral("Sign out"), QStringLiteral("Quit"), QStringLiteral("Skip")}) {
        Button *link = button(title, Button::Style::Link);
        link->setTextStyle(TextStyle::Caption);
        row->addWidget(link);
    }
    row->addStretch();
    Button *cancel = button(QStringLiteral("Cancel"), Button::Style::Default);
    cancel->setKey(Button::Key::Cancel);
    row->addWidget(cancel);
    Button *share = button(QStringLiteral("Share"), Button::Style::Prominent);
    share->setKey(Button::Key::Default);
    row->addWidget(share);
    return page.finish();
}

QWidget *controlsPage()
{
    Page page(420);
    page.section(QStringLiteral("Switch: off, on, disabled off, disabled on"));
    QHBoxLayout *row = page.row();
    for (const auto &[checked, enabled] :
         QList<std::pair<bool, bool>>{{false, true}, {true, true}, {false, false}, {true, false}}) {
        auto *toggle = new ToggleSwitch;
        toggle->setChecked(checked);
        toggle->setEnabled(enabled);
        row->addWidget(toggle);
    }
    row->addStretch();

    page.section(QStringLiteral("Switch with its label"));
    row = page.row();
    auto *labels = new QVBoxLayout;
    labels->setSpacing(2);
    auto *title = text(QStringLiteral("Available to help"));
    title->setTextStyle(TextStyle::Body, QFont::Medium);
    labels->addWidget(title);
    labels->addWidget(text(QStringLiteral("You'll get help requests."), TextStyle::Caption,
                           {ColorRole::Secondary}));
    row->addLayout(labels, 1);
    auto *available = new ToggleSwitch;
    available->setChecked(true);
    row->addWidget(available);

    page.section(QStringLiteral("Segmented pickers: selected, no segment, visible label"));
    auto picker = [](const QStringList &titles, int current) {
        auto *result = new SegmentedPicker;
        for (const QString &t : titles)
            result->addSegment(t, t.toLower());
        result->setCurrentIndex(current);
        return result;
    };
    SegmentedPicker *who
        = picker({QStringLiteral("Human"), QStringLiteral("Bot"), QStringLiteral("Either")}, 0);
    who->setLabel(QStringLiteral("Who"));
    page.add(who);
    page.add(
        picker({QStringLiteral("Human"), QStringLiteral("Bot"), QStringLiteral("Either")}, -1));
    SegmentedPicker *solved
        = picker({QStringLiteral("Solved"), QStringLiteral("Partly"), QStringLiteral("No")}, 1);
    solved->setLabel(QStringLiteral("Solved?"));
    solved->setLabelVisible(true);
    page.add(solved);
    SegmentedPicker *tabs = picker(
        {QStringLiteral("AI tools (3)"), QStringLiteral("Windows"), QStringLiteral("Screens")}, 2);
    tabs->setFixedWidth(340);
    page.add(tabs);
    SegmentedPicker *disabled = picker({QStringLiteral("Human"), QStringLiteral("Bot")}, 1);
    disabled->setEnabled(false);
    page.add(disabled);

    page.section(QStringLiteral("Spinners: small, regular; with a label"));
    row = page.row();
    row->addWidget(new Spinner(Spinner::ControlSize::Small));
    row->addWidget(new Spinner(Spinner::ControlSize::Regular));
    row->addSpacing(16);
    row->addWidget(new Spinner(Spinner::ControlSize::Small));
    row->addWidget(text(QStringLiteral("Finding someone…"), TextStyle::Body));
    row->addStretch();

    page.section(QStringLiteral("Badges"));
    row = page.row();
    row->addWidget(new Badge(QStringLiteral("ChatGPT")));
    auto *level = new Badge(QStringLiteral("Level 3"));
    level->setTextStyle(TextStyle::Caption);
    level->setFill({ColorRole::Blue, 0.15});
    level->setForeground({ColorRole::Primary});
    row->addWidget(level);
    row->addWidget(text(QStringLiteral("120 credits"), TextStyle::Caption, {ColorRole::Secondary}));
    row->addStretch();
    return page.finish();
}

QWidget *labelsPage()
{
    Page page(340);
    const QString longText = QStringLiteral(
        "My Python script reads a CSV export from our CRM and I want ChatGPT to help me "
        "clean the columns, but it keeps inventing column names that are not there, and "
        "when I paste the header row it still gets the order wrong. What am I doing wrong?");
    page.section(QStringLiteral("At most 3 lines (callout)"));
    auto *three = text(QChar(0x201c) + longText + QChar(0x201d), TextStyle::Callout);
    three->setMaximumLineCount(3);
    page.add(three);
    page.section(QStringLiteral("At most 2 lines (caption, secondary)"));
    auto *two = text(longText, TextStyle::Caption, {ColorRole::Secondary});
    two->setMaximumLineCount(2);
    page.add(two);
    page.section(QStringLiteral("One line, cut"));
    auto *one = text(QStringLiteral("Visual Studio Code — quorl/src/widgets/elidedlabel.cpp — "
                                    "Quorl (Workspace)"),
                     TextStyle::Caption);
    one->setMaximumLineCount(1);
    page.add(one);
    page.section(QStringLiteral("Line breaks, limit 3: the third line is cut"));
    auto *breaks = text(QStringLiteral("First line\nSecond line\nThird line\nFourth line"));
    breaks->setMaximumLineCount(3);
    page.add(breaks);
    page.section(QStringLiteral("Markup stays text"));
    page.add(text(QStringLiteral("<b>not bold</b> & <a href=\"x\">no link</a>")));
    page.section(QStringLiteral("Error line (caption, red, 3 lines)"));
    auto *error = text(QStringLiteral("The service is down for maintenance. Please try again in a "
                                      "few minutes. If this keeps happening, sign out and back in, "
                                      "or write to support with the time it happened."),
                       TextStyle::Caption, {ColorRole::Red});
    error->setMaximumLineCount(3);
    page.add(error);
    page.section(QStringLiteral("Centred lines, at most 420 wide"));
    auto *centred = text(QStringLiteral("Quorl needs the Screen Recording permission to list "
                                        "your windows.\nOpen the settings, allow Quorl, then try "
                                        "again."),
                         TextStyle::Body);
    centred->setAlignment(Qt::AlignCenter);
    page.add(centred);
    return page.finish();
}

QWidget *framesPage()
{
    Page page(400);
    page.section(QStringLiteral("Card: radius 14, window fill, blue 40 % stroke"));
    auto *card = new RoundedFrame;
    card->setCornerRadius(14);
    card->setFill(RoleColor{ColorRole::WindowBackground});
    card->setStroke(RoleColor{ColorRole::Blue, 0.4});
    card->setFixedHeight(60);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->addWidget(text(QStringLiteral("Ana · Level 3"), TextStyle::Headline));
    page.add(card);
    page.section(QStringLiteral("Editor: radius 8, text background, quaternary stroke"));
    auto *editor = new RoundedFrame;
    editor->setFill(RoleColor{ColorRole::TextBackground});
    editor->setStroke(RoleColor{ColorRole::Quaternary});
    editor->setFixedHeight(64);
    page.add(editor);
    page.section(QStringLiteral("Thumbnail boxes: unselected, selected"));
    QHBoxLayout *row = page.row();
    for (const bool selected : {false, true}) {
        auto *box = new RoundedFrame;
        box->setFixedSize(160, 100);
        box->setFill(RoleColor{ColorRole::ControlBackground});
        box->setStroke(selected ? RoleColor{ColorRole::Accent} : RoleColor{ColorRole::Gray, 0.25},
                       selected ? 3 : 1);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->addWidget(new SymbolView(QStringLiteral("macwindow"), 28, {ColorRole::Tertiary}),
                             0, Qt::AlignCenter);
        row->addWidget(box);
    }
    row->addStretch();
    return page.finish();
}

QByteArray png(const QSize &size, const QColor &color, bool stripes)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    if (stripes) {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, size.width() / 4, size.height()), Qt::white);
        painter.fillRect(QRect(size.width() * 3 / 4, 0, size.width() / 4, size.height()),
                         Qt::black);
    }
    // A round mark in the middle: a fill keeps it round, a stretch does not.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(250, 230, 120));
    painter.setPen(Qt::NoPen);
    const int side = std::min(size.width(), size.height()) / 2;
    painter.drawEllipse(QRect(QPoint(0, 0), QSize(side, side))
                            .translated(image.rect().center() - QPoint(side / 2, side / 2)));
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

QWidget *photosPage()
{
    Page page;
    auto *service = new quorl::test::FakeService(page.root());
    service->listen();
    service->respond("GET", QStringLiteral("/square.png"),
                     {200, png({80, 80}, QColor(220, 120, 40), true)});
    service->respond("GET", QStringLiteral("/wide.png"),
                     {200, png({160, 80}, QColor(60, 140, 90), true)});
    const QUrl base = service->baseUrl();

    QList<PhotoView *> loading;
    page.section(QStringLiteral("Placeholders: blue 30 % circles 36 and 40, green 30 %, rounded"));
    QHBoxLayout *row = page.row();
    row->addWidget(new PhotoView(36));
    row->addWidget(new PhotoView(40));
    auto *green = new PhotoView(40);
    green->setPlaceholder({ColorRole::Green, 0.3});
    row->addWidget(green);
    auto *rounded = new PhotoView(40);
    rounded->setShape(PhotoView::Shape::RoundedSquare, 8);
    row->addWidget(rounded);
    row->addStretch();

    page.section(QStringLiteral("Loaded: square; wide filled; wide stretched; rounded filled"));
    row = page.row();
    auto photo = [&](const QString &path, PhotoView::Scaling scaling, PhotoView::Shape shape) {
        auto *view = new PhotoView(56);
        view->setScaling(scaling);
        view->setShape(shape, 10);
        view->setUrl(base.resolved(QUrl(path)));
        loading.append(view);
        row->addWidget(view);
    };
    photo(QStringLiteral("square.png"), PhotoView::Scaling::Fill, PhotoView::Shape::Circle);
    photo(QStringLiteral("wide.png"), PhotoView::Scaling::Fill, PhotoView::Shape::Circle);
    photo(QStringLiteral("wide.png"), PhotoView::Scaling::Stretch, PhotoView::Shape::Circle);
    photo(QStringLiteral("wide.png"), PhotoView::Scaling::Fill, PhotoView::Shape::RoundedSquare);
    row->addStretch();

    Gallery::waitUntil([&] {
        return std::all_of(loading.begin(), loading.end(),
                           [](PhotoView *view) { return !view->image().isNull(); });
    });
    return page.finish();
}

} // namespace

void addKitPages(Gallery &gallery)
{
    gallery.add(QStringLiteral("kit-typography"), typographyPage);
    gallery.add(QStringLiteral("kit-colors"), colorsPage);
    gallery.add(QStringLiteral("kit-symbols"), symbolsPage);
    gallery.add(QStringLiteral("kit-buttons"), buttonsPage);
    gallery.add(QStringLiteral("kit-controls"), controlsPage);
    gallery.add(QStringLiteral("kit-labels"), labelsPage);
    gallery.add(QStringLiteral("kit-frames"), framesPage);
    gallery.add(QStringLiteral("kit-photos"), photosPage);
}

} // namespace quorl::gallery
