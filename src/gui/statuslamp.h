/*
 * A fixed-size widget whose lit state, also a Qt property, picks the colour it paints; it asks for
 * 22 by 22 pixels.
 */
#pragma once

#include <QColor>
#include <QWidget>

// The connection lamp ConnStatus: green while connected, grey otherwise.
class StatusLamp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool lit READ lit WRITE setLit)
public:
    explicit StatusLamp(QWidget* parent = nullptr);

    bool lit() const { return m_lit; }
    void setLit(bool lit);
    QColor colour() const;

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_lit = false;
};
