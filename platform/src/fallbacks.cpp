// A stand-in for the message presenter lookup that dialogs call, defined weak so that the window layer's
// own definition takes precedence wherever it is linked into this library.
#include <platform/winuser.h>

__attribute__((weak)) IMessagePresenter* GetMessagePresenter() { return nullptr; }
