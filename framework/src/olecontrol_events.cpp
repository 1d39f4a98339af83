// COleControl's events: the connection point for the event interface, its enumerators, and FireEvent.
#include <framework/afxctl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace {
// An enumerator over a snapshot of items, each holding a reference for as long as the enumerator has it.
// `Traits` gives the item's interface pointer (to count references on).
template <class Interface, class Item, class Traits>
class CEnumSnapshot final : public Interface {
  public:
    // The items are taken over as they are, then each gets a reference of the enumerator's own, so
    // the pointers stay valid when the list they came from changes. Clone passes its own position
    // here, otherwise the walk starts at the first item.
    CEnumSnapshot(const IID& iid, std::vector<Item> items, size_t position = 0)
        : m_iid(iid), m_items(std::move(items)), m_position(position) {
        for (Item& item : m_items) Traits::Unknown(item)->AddRef();
    }
    CEnumSnapshot(const CEnumSnapshot&) = delete;
    CEnumSnapshot& operator=(const CEnumSnapshot&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // Only IUnknown and the one interface named at construction are answered.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, m_iid))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied to a local because `delete this` ends m_refs, and the return still
        // needs the value.
        ULONG count = --m_refs;
        if (count == 0)
            delete this;
        return count;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
        // Without `fetched` a caller asking for several items could not tell how many it got, so
        // null is accepted only for a count of 1.
        if (items == nullptr || (fetched == nullptr && count != 1))
            return E_INVALIDARG;
        ULONG n = 0;
        // With three items and the position at 2, Next(5) gives one item, sets the position to 3
        // and returns S_FALSE.
        for (; n < count && m_position < m_items.size(); ++n, ++m_position) {
            items[n] = m_items[m_position];
            // Each item handed out carries a reference that the caller must release; it is
            // independent of the enumerator's.
            Traits::Unknown(items[n])->AddRef();
        }
        if (fetched != nullptr)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // The position never passes the end, so this cannot wrap. With three items and the
        // position at 1, Skip(2) and Skip(5) both end at 3, but only the second returns S_FALSE.
        size_t left = m_items.size() - m_position;
        m_position += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        return S_OK;
    }
    // The clone goes on from the current position over the same items, with its own references to
    // them, and later moves of one do not affect the other.
    HRESULT STDMETHODCALLTYPE Clone(Interface** enumerator) override {
        if (enumerator == nullptr)
            return E_POINTER;
        *enumerator = new (std::nothrow) CEnumSnapshot(m_iid, m_items, m_position);
        return *enumerator != nullptr ? S_OK : E_OUTOFMEMORY;
    }

  private:
    // Private, so that only the last Release can end the enumerator.
    ~CEnumSnapshot() {
        for (Item& item : m_items) Traits::Unknown(item)->Release();
    }

    // A reference, not a copy: the IID must outlive the enumerator, as the IID constants passed in
    // this code do.
    const IID& m_iid;
    // Starts at 1, the reference of whoever created it.
    ULONG m_refs = 1;
    std::vector<Item> m_items;
    size_t m_position;
};

struct ConnectionTraits {
    static IUnknown* Unknown(const CONNECTDATA& data) { return data.pUnk; }
};
struct PointTraits {
    static IUnknown* Unknown(IConnectionPoint* point) { return point; }
};
typedef CEnumSnapshot<IEnumConnections, CONNECTDATA, ConnectionTraits> CEnumConnections;
typedef CEnumSnapshot<IEnumConnectionPoints, IConnectionPoint*, PointTraits> CEnumConnectionPoints;

// SysFreeString accepts null, so fields that a sink left untouched are fine, provided the
// structure was zeroed before the call.
void FreeException(EXCEPINFO& info) {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
}
}  // namespace

HRESULT COleControl::CEventConnectionPoint::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint))
        return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

// The connection point is part of the control: it lives exactly as long.
ULONG COleControl::CEventConnectionPoint::AddRef() {
    return m_pOwner->AddRef();
}

ULONG COleControl::CEventConnectionPoint::Release() {
    return m_pOwner->Release();
}

HRESULT COleControl::CEventConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr)
        return E_POINTER;
    // A control without an event interface has no IID to report.
    if (m_pOwner->m_piidEvents == nullptr)
        return E_UNEXPECTED;
    *iid = *m_pOwner->m_piidEvents;
    return S_OK;
}

HRESULT COleControl::CEventConnectionPoint::GetConnectionPointContainer(
    IConnectionPointContainer** container) {
    if (container == nullptr)
        return E_POINTER;
    *container = static_cast<IConnectionPointContainer*>(m_pOwner);
    (*container)->AddRef();
    return S_OK;
}

HRESULT COleControl::CEventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    // Cleared before the checks: after a failed Advise the caller holds 0, which Unadvise refuses.
    if (cookie != nullptr)
        *cookie = 0;
    if (sink == nullptr || cookie == nullptr)
        return E_POINTER;
    // A sink is called through IDispatch: it answers for the event interface or for IDispatch itself.
    void* dispatch = nullptr;
    // The reference that QueryInterface gives here is the one the connection keeps, until Unadvise
    // or ReleaseConnections gives it back.
    if (m_pOwner->m_piidEvents == nullptr ||
        FAILED(sink->QueryInterface(*m_pOwner->m_piidEvents, &dispatch)) || dispatch == nullptr) {
        dispatch = nullptr;
        if (FAILED(sink->QueryInterface(IID_IDispatch, &dispatch)) || dispatch == nullptr)
            return CONNECT_E_CANNOTCONNECT;
    }
    // Cookies count up from the control's counter. When it wraps from 0xFFFFFFFF to 0 it moves on
    // to 1, because 0 means no connection.
    DWORD next = m_pOwner->m_dwNextCookie++;
    if (m_pOwner->m_dwNextCookie == 0)
        m_pOwner->m_dwNextCookie = 1;
    // No exception may leave a COM method. If the list cannot grow, the sink's reference is given
    // back and the cookie stays 0.
    try {
        m_pOwner->m_connections.push_back(Connection{next, static_cast<IDispatch*>(dispatch)});
    } catch (const std::bad_alloc&) {
        static_cast<IDispatch*>(dispatch)->Release();
        return E_OUTOFMEMORY;
    }
    *cookie = next;
    return S_OK;
}

HRESULT COleControl::CEventConnectionPoint::Unadvise(DWORD cookie) {
    auto& connections = m_pOwner->m_connections;
    auto it = std::find_if(connections.begin(), connections.end(),
                           [cookie](const Connection& c) { return c.dwCookie == cookie; });
    if (cookie == 0 || it == connections.end())
        return CONNECT_E_NOCONNECTION;
    // The entry leaves the list before the sink is released: Release runs foreign code that may
    // call back and change the list, which would invalidate the iterator.
    IDispatch* sink = it->pSink;
    connections.erase(it);
    sink->Release();
    return S_OK;
}

HRESULT COleControl::CEventConnectionPoint::EnumConnections(IEnumConnections** enumerator) {
    if (enumerator == nullptr)
        return E_POINTER;
    *enumerator = nullptr;
    try {
        std::vector<CONNECTDATA> items;
        // These pointers are not counted yet; the enumerator's constructor takes the references.
        for (const Connection& c : m_pOwner->m_connections) items.push_back(CONNECTDATA{c.pSink, c.dwCookie});
        *enumerator = new CEnumConnections(IID_IEnumConnections, std::move(items));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT COleControl::EnumConnectionPoints(IEnumConnectionPoints** enumerator) {
    if (enumerator == nullptr)
        return E_POINTER;
    *enumerator = nullptr;
    try {
        std::vector<IConnectionPoint*> points;
        // With no event interface the caller gets an empty enumerator, not an error.
        if (m_piidEvents != nullptr)
            points.push_back(&m_xEventConnPt);
        *enumerator = new CEnumConnectionPoints(IID_IEnumConnectionPoints, std::move(points));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT COleControl::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (point == nullptr)
        return E_POINTER;
    *point = nullptr;
    if (m_piidEvents == nullptr || !IsEqualIID(riid, *m_piidEvents))
        return CONNECT_E_NOCONNECTION;
    // This counts on the control, so the caller's pointer keeps the whole control alive.
    m_xEventConnPt.AddRef();
    *point = &m_xEventConnPt;
    return S_OK;
}

void COleControl::ReleaseConnections() {
    std::vector<Connection> connections;
    // The list is emptied first, so a sink that calls back during its Release finds no connections
    // left.
    connections.swap(m_connections);
    for (Connection& c : connections) c.pSink->Release();
}

// Checks the event against the event map, then invokes each connected sink in the order of
// connection. S_OK means that no sink failed, S_FALSE that at least one did; an error means that
// the event did not match the map or memory ran out. The arguments stay the caller's.
HRESULT COleControl::FireEventV(DISPID dispid, LPCSTR params, const VARIANT* args, UINT count) {
    AFX_EVENTMAP events = GetEventMap();
    // An empty map switches the checks off. They run before the test for connections, so a wrong
    // event is reported even when nobody listens.
    if (!events.empty()) {
        auto it = std::find_if(events.begin(), events.end(),
                               [dispid](const AFX_EVENTMAP_ENTRY& e) { return e.lDispID == dispid; });
        if (it == events.end())
            return DISP_E_MEMBERNOTFOUND;
        if (params == nullptr || std::strcmp(it->lpszParams, params) != 0)
            return E_INVALIDARG;
    }
    if (m_connections.empty())
        return S_OK;

    HRESULT overall = S_OK;
    AddRef();  // a sink may release the control's last other reference
    try {
        // The sinks get the arguments last one first, and each sink the same ones. An event's few
        // arguments and its few sinks are kept on the stack: raising it allocates nothing here.
        VARIANT shortArgs[16];
        std::vector<VARIANT> longArgs;
        VARIANT* reversed = shortArgs;
        if (count > std::size(shortArgs)) {
            longArgs.resize(count);
            reversed = longArgs.data();
        }
        // The VARIANTs are copied bit by bit, so their strings still belong to the caller and are
        // not cleared here. Arguments (a, b, c) arrive as rgvarg[0] = c, rgvarg[1] = b, rgvarg[2]
        // = a.
        std::reverse_copy(args, args + count, reversed);
        DISPPARAMS dispParams{count != 0 ? reversed : nullptr, nullptr, count, 0};
        // Sinks may advise and unadvise while the event runs: call those connected at the start that are
        // still connected when their turn comes.
        Connection fewSinks[4];
        std::vector<Connection> moreSinks;
        const size_t sinks = m_connections.size();
        Connection* snapshot = fewSinks;
        if (sinks > std::size(fewSinks)) {
            moreSinks.resize(sinks);
            snapshot = moreSinks.data();
        }
        std::copy(m_connections.begin(), m_connections.end(), snapshot);
        // Keeps every sink of the snapshot alive until the loop is over, even if a handler
        // disconnects it.
        for (size_t k = 0; k < sinks; ++k) snapshot[k].pSink->AddRef();
        for (size_t k = 0; k < sinks; ++k) {
            const Connection& c = snapshot[k];
            // Compared by cookie, since one sink may be connected twice. With cookies 1, 2 and 3,
            // if the first sink removes 2 and adds 4, only 3 is still called.
            bool connected =
                std::any_of(m_connections.begin(), m_connections.end(),
                            [&c](const Connection& live) { return live.dwCookie == c.dwCookie; });
            if (!connected)
                continue;
            VARIANT result;
            VariantInit(&result);
            EXCEPINFO excepInfo;
            std::memset(&excepInfo, 0, sizeof excepInfo);
            UINT argErr = 0;
            HRESULT hr;
            // An exception from one sink counts as its failure; the others still get the event and
            // the references below are still released.
            try {
                hr = c.pSink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dispParams,
                                     &result, &excepInfo, &argErr);
            } catch (...) {
                hr = E_UNEXPECTED;
            }
            // An event has no use for a sink's return value, but whatever it holds must be freed.
            VariantClear(&result);
            FreeException(excepInfo);
            if (FAILED(hr))
                overall = S_FALSE;
        }
        for (size_t k = 0; k < sinks; ++k) snapshot[k].pSink->Release();
    } catch (const std::bad_alloc&) {
        // Both resizes come before the first AddRef on a sink, so when one of them fails no sink
        // has been called and none is owed a Release.
        overall = E_OUTOFMEMORY;
    }
    // May end the control, so no member is touched after it.
    Release();
    return overall;
}
