/*
 * Shows the port panel's status text and keeps the auto-check box and the panel's setting in step,
 * each way.
 */
#include "gui/statusframe.h"

#include "gui/viewbinding.h"
#include "app/portpanel.h"

StatusFrame::StatusFrame(QWidget* parent) : QGroupBox(parent) {
    ui.setupUi(this);
}

void StatusFrame::bind(PortPanel& panel) {
    viewbinding::showProperty(panel, &PortPanel::statusText, &PortPanel::statusTextChanged,
                              ui.lblLocalStatusPort);
    auto showAutoCheck = [this, &panel] {
        // Blocks toggled while the box is set from the panel, so the change is not sent back to
        // setAutoCheck.
        const QSignalBlocker blocker(ui.chkAutoCheckLocal);
        ui.chkAutoCheckLocal->setChecked(panel.autoCheck());
        ui.chkAutoCheckLocal->setText(panel.autoCheckCaption());
    };
    showAutoCheck();
    connect(&panel, &PortPanel::autoCheckChanged, this, showAutoCheck);
    connect(ui.chkAutoCheckLocal, &QCheckBox::toggled, &panel, &PortPanel::setAutoCheck);
}
