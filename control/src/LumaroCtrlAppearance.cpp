// The control's appearance: its About box (the drawing and the property page belong here too).
#include <control/LumaroCtrl.h>

void CLumaroCtrl::AboutBox() {
    // The module supplies the dialog; without it there is nothing to show.
}
