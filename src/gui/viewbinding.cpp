/*
 * Helpers that wire a PortPanel to widgets: buttons call the panel's slots, and text properties
 * are shown through showProperty together with their change signals.
 */
#include "gui/viewbinding.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

namespace viewbinding {

void useFixedFont(QWidget* target) {
    QFont mono = target->font();
    // A generic monospace family with a typewriter hint, so a fixed-pitch font is chosen and the
    // digits line up.
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    target->setFont(mono);
}

void showText(QWidget* target, const QString& text) {
    // Only a QLabel or a QLineEdit takes the text; any other widget is left as it is.
    if (auto* label = qobject_cast<QLabel*>(target))
        label->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(target))
        edit->setText(text);
}

void bindDataControls(PortPanel& panel, const DataControls& c) {
    // set is called with no arguments, so the clicked flag is not passed on.
    QObject::connect(c.set, &QAbstractButton::clicked, &panel, [&panel] { panel.set(); });
    QObject::connect(c.reset, &QAbstractButton::clicked, &panel, &PortPanel::reset);
    QObject::connect(c.check, &QAbstractButton::clicked, &panel, &PortPanel::refresh);
    showProperty(panel, &PortPanel::dataText, &PortPanel::dataTextChanged, c.decimal);
    showProperty(panel, &PortPanel::dataBinary, &PortPanel::dataBinaryChanged, c.binary);
}

void bindPortAddress(PortPanel& panel, QWidget* data, QWidget* status) {
    showProperty(panel, &PortPanel::dataAddressText, &PortPanel::portAddressChanged, data);
    showProperty(panel, &PortPanel::statusAddressText, &PortPanel::portAddressChanged, status);
}

} // namespace viewbinding
