#pragma once

#include <QVariant>
#include <QWidget>

namespace quorl {

// Exclusive segments with titles, each standing for a value. A value outside the segments shows
// no segment selected (index -1). The label names the picker for assistive technology and is
// drawn before the segments only when made visible.
class SegmentedPicker : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
public:
    explicit SegmentedPicker(QWidget *parent = nullptr);

    void addSegment(const QString &title, const QVariant &value = {});
    int count() const { return int(m_segments.size()); }
    QString segmentTitle(int index) const;
    void setSegmentTitle(int index, const QString &title);
    QVariant segmentValue(int index) const;

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    bool isLabelVisible() const { return m_labelVisible; }
    void setLabelVisible(bool visible);

    int currentIndex() const { return m_currentIndex; }
    // Any index outside the segments selects none.
    void setCurrentIndex(int index);
    // The value of the selected segment; invalid when none is selected.
    QVariant currentValue() const;
    // Selects the first segment with this value, or none.
    void setCurrentValue(const QVariant &value);

    // Where segment `index` is drawn, for the tests and for assistive technology.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Every assignment, also of the same index.
    void currentIndexChanged(int index);
    // The member picked a segment (mouse or keyboard), after currentIndexChanged.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Segment
    {
        QString title;
        QVariant value;
    };

    QRect labelRect() const;
    QRect trackRect() const;
    int segmentAt(const QPoint &position) const;
    int segmentWidth() const;
    void pick(int index);

    QList<Segment> m_segments;
    QString m_label;
    bool m_labelVisible = false;
    int m_currentIndex = -1;
    int m_pressedIndex = -1;
};

} // namespace quorl
