#pragma once

#include <QStringList>
#include <QWidget>

class QPainter;

// One of the three interface schematics, drawn to scale on any size: the port pins on the
// left, the isolating part in the middle, the load side on the right.
class CircuitSchematic : public QWidget {
    Q_OBJECT
public:
    enum class Kind { RelayDriver = 1, OptoTriac = 2, SolidStateRelay = 3 };

    explicit CircuitSchematic(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Every text the drawing shows, in drawing order.
    QStringList labels() const;
    // Draws on a canvas of canvasSize(); texts drawn are appended to drawn when given.
    void draw(QPainter& painter, QStringList* drawn = nullptr) const;
    static QSize canvasSize();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
};
