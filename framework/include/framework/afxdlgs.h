// Dialogs of the framework: the modal dialog of a template, and the property page a property frame shows.
#pragma once

#include <framework/afxole.h>
#include <platform/dialog.h>
#include <platform/olectl.h>

#include <atomic>
#include <string>
#include <vector>

// A modal dialog from a template of the module's resources.
class CDialog {
  public:
    explicit CDialog(UINT nIDTemplate, HWND parent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Shows the dialog and returns when it is closed: IDOK, IDCANCEL, or -1 when the template is missing.
    virtual INT_PTR DoModal();

    HWND m_hWnd = nullptr;  // while the dialog is shown

  protected:
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int nResult);

    UINT m_nIDTemplate;
    HWND m_hWndParent;

  private:
    static INT_PTR CALLBACK AfxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

class COlePropertyPage;

// One pass of a page's data exchange: loading its controls from the objects' properties (FALSE) or saving
// them back (TRUE). DDP_ functions queue the properties they set; DDP_PostProcessing sets them.
class CDataExchange {
  public:
    CDataExchange(COlePropertyPage* page, BOOL bSaveAndValidate)
        : m_pDlgWnd(page), m_bSaveAndValidate(bSaveAndValidate) {}

    struct PendingProperty {
        DISPID dispid;
        VARIANT value;
    };

    COlePropertyPage* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    std::vector<PendingProperty> m_pending;
};

// Sets every queued property on every object of the page, and clears the queue.
void DDP_PostProcessing(CDataExchange* pDX);

// A property page: an in-process object whose dialog, from template `idTemplate`, shows in a property
// frame under the caption string `idCaption`. The page keeps the module loaded while it lives.
class COlePropertyPage : public IPropertyPage {
  public:
    COlePropertyPage(UINT idTemplate, UINT idCaption);
    virtual ~COlePropertyPage();
    COlePropertyPage(const COlePropertyPage&) = delete;
    COlePropertyPage& operator=(const COlePropertyPage&) = delete;

    IUnknown* GetControllingUnknown() { return this; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT STDMETHODCALLTYPE Show(UINT command) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override;
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;

    // The objects whose properties the page shows.
    ULONG GetObjectCount() const { return ULONG(m_objects.size()); }
    IDispatch* GetObject(ULONG index) const { return index < m_objects.size() ? m_objects[index] : nullptr; }
    void SetModifiedFlag(BOOL bModified = TRUE);
    // Runs the data exchange: TRUE saves the controls into the objects.
    BOOL UpdateData(BOOL bSaveAndValidate);
    const std::string& GetCaption() const { return m_strCaption; }

    HWND m_hWnd = nullptr;  // the page's dialog while it is active

  protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnInitDialog();

  private:
    static INT_PTR CALLBACK AfxPageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void ReleaseObjects();

    std::atomic<ULONG> m_dwRef{1};
    UINT m_idTemplate;
    std::string m_strCaption;
    IPropertyPageSite* m_pSite = nullptr;
    std::vector<IDispatch*> m_objects;
    BOOL m_bDirty = FALSE;
};
