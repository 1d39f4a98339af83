// The container side of lumaro-host: creates the control through the registry and its class factory,
// activates it in a window of the host, connects the event sink and calls the control's methods.
#pragma once

#include <host/EventDescription.h>
#include <platform/com.h>
#include <platform/olectl.h>
#include <platform/winuser.h>

#include <cstdint>
#include <string>
#include <vector>

extern const char kLumaroProgID[];      // "Lumaro.LumaroCtrl.1"
extern const char kLumaroModuleName[];  // "Lumaro.OCX"

// The module beside the running program.
std::string DefaultModulePath();

class CLumaroContainer {
  public:
    CLumaroContainer() = default;
    CLumaroContainer(const CLumaroContainer&) = delete;
    CLumaroContainer& operator=(const CLumaroContainer&) = delete;
    ~CLumaroContainer() { Release(); }

    // Creates the control by its ProgID. The module file is registered first when bRegister is set, when
    // the ProgID is not registered, or when the registered class cannot be created (its file is gone).
    // S_OK, or the failure with a message in error.
    HRESULT Create(const std::string& modulePath, bool bRegister, std::string& error);
    // Gives the control its window, a child of a hidden window of the host, on this thread.
    HRESULT Activate(std::string& error);
    // Reads the event interface from the control's class information: its ID, and each event's name and
    // parameter names.
    HRESULT ReadEvents(EventDescriptions& descriptions, IID& eventIID, std::string& error);
    // Advises sink on the connection point of that interface.
    HRESULT Advise(IDispatch* sink, const IID& eventIID, std::string& error);

    // Calls a method of the control by name with the arguments (last first, as DISPPARAMS holds them) and
    // answers its 32-bit result; failures answer the HRESULT in hr.
    LONG Call(const char* method, VARIANT* args, UINT count, HRESULT& hr);
    LONG Call(const char* method, LONG number, HRESULT& hr);
    LONG CallReply(const char* method, const std::string& ip, LONG port, const std::string& text,
                   HRESULT& hr);
    // AboutBox, DISPID -552.
    HRESULT ShowAboutBox();
    // Has the control draw itself (IViewObject::Draw, its OnDraw) at its extent into a memory device context
    // and answers the pixels: width x height, blue green red unused per pixel, rows top to bottom.
    HRESULT Draw(uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels, std::string& error);

    // Unadvises, closes and releases the control and destroys the host's window; then frees the module.
    void Release();
    IDispatch* Control() const { return m_pControl; }

  private:
    HRESULT RegisterModule(const std::string& modulePath, std::string& error);

    IDispatch* m_pControl = nullptr;
    IConnectionPoint* m_pPoint = nullptr;
    DWORD m_dwCookie = 0;
    HWND m_hWindow = nullptr;
};

// "0x80040154" and what it means, for messages.
std::string DescribeHResult(HRESULT hr);
