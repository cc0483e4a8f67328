/*
 * A group box of the local data port rows, whose controls are handed to the shared data-control
 * binding for a port panel.
 */
#include "gui/localdataframe.h"

#include "gui/viewbinding.h"

LocalDataFrame::LocalDataFrame(QWidget* parent) : QGroupBox(parent) {
    ui.setupUi(this);
}

void LocalDataFrame::bind(PortPanel& panel) {
    viewbinding::bindDataControls(
        panel, {ui.CmdSetLocal, ui.Cmdresetlocal, ui.CmdCheck, ui.lblGetinput, ui.lblBinary1});
}
