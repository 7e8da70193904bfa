// COM for the seam: per-thread initialisation, the Windows Update Agent
// (wuapi) and the Shell's folders (Shell.Application). Every failing HRESULT
// reaches the caller as platform::ComError.
#include "platform/windows/raii.h"

#include <shldisp.h>
#include <wuapi.h>

#include <cstdint>
#include <vector>

#include "platform/hresult.h"
#include "platform/windows/backend.h"
#include "platform/windows/text.h"

namespace quorlin::platform::win {

namespace {

// The seam's names for Windows' numbers must mean what the SDK means.
static_assert(hresult::kOk == S_OK && hresult::kFalse == S_FALSE && hresult::kFail == E_FAIL &&
              hresult::kPointer == E_POINTER && hresult::kInvalidArg == E_INVALIDARG &&
              hresult::kAccessDenied == E_ACCESSDENIED && hresult::kUnexpected == E_UNEXPECTED &&
              hresult::kRpcChangedMode == RPC_E_CHANGED_MODE && hresult::kDispTypeMismatch == DISP_E_TYPEMISMATCH);
// download() and install() cast the agent's OperationResultCode straight to int without
// translating it, so the seam's constants have to carry the same numbers. A mismatch stops the
// build here instead of misreporting a result at run time.
static_assert(operation_code::NotStarted == orcNotStarted && operation_code::InProgress == orcInProgress &&
              operation_code::Succeeded == orcSucceeded && operation_code::SucceededWithErrors == orcSucceededWithErrors &&
              operation_code::Failed == orcFailed && operation_code::Aborted == orcAborted);
// name_space() passes its folder number on to the shell unchanged, which is why this equality has
// to hold.
static_assert(kRecycleBinFolder == ssfBITBUCKET);

// Class identifiers written out here, so neither toolchain needs a GUID
// library for them (MinGW's headers lack the update collection's).
constexpr CLSID kUpdateSession = {0x4cb43d7f, 0x7eee, 0x4906, {0x86, 0x98, 0x60, 0xda, 0x1c, 0x38, 0xf2, 0xfe}};
constexpr CLSID kUpdateCollection = {0x13639463, 0x00db, 0x4646, {0x80, 0x3d, 0x52, 0x80, 0x26, 0x14, 0x0d, 0x88}};
constexpr CLSID kShellApplication = {0x13709620, 0xc279, 0x11ce, {0xa4, 0x9e, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

template <class I>
com_ptr<I> create_instance(const CLSID& clsid, std::string_view what) {
    com_ptr<I> object;
    check(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, __uuidof(I), put_void(object)),
          std::string("creating ") + std::string(what));
    // Covers a success code that arrives without an object, so callers can dereference the result
    // without testing it.
    require(object, std::string("creating ") + std::string(what));
    return object;
}

// VARIANT_TRUE is -1 (all bits set), not 1, so a plain cast of a C++ bool would hand COM the wrong
// value for true.
VARIANT_BOOL variant_bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// The result can no longer tell a null BSTR from an empty one; a caller that cares tests is_null()
// first, as title() does.
std::string text_of(const bstr& value) { return to_utf8(value.view()); }

// ---------------------------------------------------------------------------
// Windows Update Agent

class WinUpdateEntry final : public UpdateEntry {
public:
    // Takes over the caller's reference and keeps the update alive as long as the entry. The
    // pointer must not be null, since the methods dereference it unchecked; search() makes sure of
    // that before building an entry.
    explicit WinUpdateEntry(com_ptr<IUpdate> update) : update_(std::move(update)) {}

    // A null BSTR means the update has no title and yields nothing, while an empty title comes
    // back as an empty string.
    std::optional<std::string> title() override {
        bstr title;
        check(update_->get_Title(title.put()), "IUpdate::get_Title");
        if (title.is_null()) return std::nullopt;
        return text_of(title);
    }
    bool is_hidden() override { return flag(&IUpdate::get_IsHidden, "IUpdate::get_IsHidden"); }
    // The agent reports the size as a DECIMAL, an integer with a decimal scale, so it goes through
    // the OLE conversion instead of reading its fields. A double holds whole byte counts exactly
    // up to 2^53; larger ones may be rounded.
    double max_download_size() override {
        DECIMAL size{};
        check(update_->get_MaxDownloadSize(&size), "IUpdate::get_MaxDownloadSize");
        double bytes = 0.0;
        check(::VarR8FromDec(&size, &bytes), "converting MaxDownloadSize");
        return bytes;
    }
    std::string update_id() override {
        bstr id;
        // The temporary identity pointer lives until the end of the full expression, so the object
        // is still held while get_UpdateID runs.
        check(identity()->get_UpdateID(id.put()), "IUpdateIdentity::get_UpdateID");
        return text_of(id);
    }
    std::int64_t revision_number() override {
        LONG revision = 0;
        check(identity()->get_RevisionNumber(&revision), "IUpdateIdentity::get_RevisionNumber");
        return revision;
    }
    bool is_downloaded() override { return flag(&IUpdate::get_IsDownloaded, "IUpdate::get_IsDownloaded"); }
    bool eula_accepted() override { return flag(&IUpdate::get_EulaAccepted, "IUpdate::get_EulaAccepted"); }
    void accept_eula() override { check(update_->AcceptEula(), "IUpdate::AcceptEula"); }

    // Borrowed, with no reference added: the pointer is good only while this entry lives, and the
    // caller must not release it.
    IUpdate* raw() const { return update_.get(); }

private:
    // Shared body of the boolean properties; the getter is still dispatched virtually through the
    // member pointer. STDMETHODCALLTYPE has to be part of the type because on 32-bit x86 COM
    // methods use a different calling convention from ordinary members.
    bool flag(HRESULT (STDMETHODCALLTYPE IUpdate::*getter)(VARIANT_BOOL*), std::string_view what) {
        VARIANT_BOOL value = VARIANT_FALSE;
        check((update_.get()->*getter)(&value), what);
        // Compared with VARIANT_FALSE rather than VARIANT_TRUE, so any nonzero value counts as
        // true.
        return value != VARIANT_FALSE;
    }
    com_ptr<IUpdateIdentity> identity() {
        com_ptr<IUpdateIdentity> id;
        check(update_->get_Identity(id.put()), "IUpdate::get_Identity");
        require(id, "IUpdate::get_Identity");
        return id;
    }

    com_ptr<IUpdate> update_;
};

class WinUpdateCollection final : public UpdateCollection {
public:
    explicit WinUpdateCollection(com_ptr<IUpdateCollection> collection) : collection_(std::move(collection)) {}

    // Only entries made by search() carry an IUpdate to add. A null entry makes the cast return
    // null as well, so it fails with E_INVALIDARG just like an entry of another implementation.
    void add(const std::shared_ptr<UpdateEntry>& entry) override {
        auto* update = dynamic_cast<WinUpdateEntry*>(entry.get());
        if (update == nullptr) throw_com_error(hresult::kInvalidArg, "IUpdateCollection::Add: not an entry of a Windows Update search");
        // Add insists on reporting the new position; nothing here uses it.
        LONG index = 0;
        check(collection_->Add(update->raw(), &index), "IUpdateCollection::Add");
    }
    long count() override {
        LONG n = 0;
        check(collection_->get_Count(&n), "IUpdateCollection::get_Count");
        return n;
    }

    IUpdateCollection* raw() const { return collection_.get(); }

private:
    com_ptr<IUpdateCollection> collection_;
};

// The collection a downloader or installer is handed must be one of ours.
IUpdateCollection* raw_collection(const std::shared_ptr<UpdateCollection>& updates, std::string_view operation) {
    // The two refusals stay distinguishable: no collection gives E_POINTER, one of a foreign type
    // gives E_INVALIDARG. `operation` names the caller's step in the message. The returned pointer
    // is borrowed from `updates`, which must outlive its use.
    if (!updates) throw_com_error(hresult::kPointer, std::string(operation) + ": no update collection");
    auto* collection = dynamic_cast<WinUpdateCollection*>(updates.get());
    if (collection == nullptr) throw_com_error(hresult::kInvalidArg, std::string(operation) + ": not a Windows Update collection");
    return collection->raw();
}

class WinUpdateSearcher final : public UpdateSearcher {
public:
    explicit WinUpdateSearcher(com_ptr<IUpdateSearcher> searcher) : searcher_(std::move(searcher)) {}

    // Applies to searches started afterwards, so it has to be called before search().
    void set_online(bool online) override {
        check(searcher_->put_Online(variant_bool(online)), "IUpdateSearcher::put_Online");
    }

    // Blocks until the agent has finished, then copies the result into entries that each own their
    // update. The outcome is all or nothing: a failure while fetching any item throws and discards
    // the entries gathered so far.
    std::vector<std::shared_ptr<UpdateEntry>> search(const std::string& criterion) override {
        const bstr query(wide_argument(criterion, "IUpdateSearcher::Search"));
        com_ptr<ISearchResult> result;
        check(searcher_->Search(query.get(), result.put()), "IUpdateSearcher::Search");
        require(result, "IUpdateSearcher::Search");
        // A search that ended failed or aborted has no trustworthy list: an
        // empty one would read as "nothing to install".
        OperationResultCode code = orcNotStarted;
        check(result->get_ResultCode(&code), "ISearchResult::get_ResultCode");
        // Success with errors passes, so its list is returned like a full one. With code 3 the
        // function goes on to read the updates; with code 4 it throws, and the message ends in
        // "result code 4".
        if (code == orcFailed || code == orcAborted)
            throw_com_error(hresult::kFail, "IUpdateSearcher::Search ended with result code " + std::to_string(code));
        com_ptr<IUpdateCollection> updates;
        check(result->get_Updates(updates.put()), "ISearchResult::get_Updates");
        require(updates, "ISearchResult::get_Updates");
        LONG count = 0;
        check(updates->get_Count(&count), "IUpdateCollection::get_Count");
        std::vector<std::shared_ptr<UpdateEntry>> entries;
        // A negative count cast to size_t would become an enormous reservation and throw. Clamped
        // to zero, it gives an empty list, as the loop below does not run either.
        entries.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
        for (LONG i = 0; i < count; ++i) {
            com_ptr<IUpdate> update;
            check(updates->get_Item(i, update.put()), "IUpdateCollection::get_Item");
            require(update, "IUpdateCollection::get_Item");
            entries.push_back(std::make_shared<WinUpdateEntry>(std::move(update)));
        }
        return entries;
    }

private:
    com_ptr<IUpdateSearcher> searcher_;
};

class WinUpdateDownloader final : public UpdateDownloader {
public:
    explicit WinUpdateDownloader(com_ptr<IUpdateDownloader> downloader) : downloader_(std::move(downloader)) {}

    // The collection and the forced flag are stored on the agent's downloader, so both are set
    // before download() is called.
    void set_updates(const std::shared_ptr<UpdateCollection>& updates) override {
        IUpdateCollection* collection = raw_collection(updates, "IUpdateDownloader::put_Updates");
        check(downloader_->put_Updates(collection), "IUpdateDownloader::put_Updates");
    }
    void set_is_forced(bool forced) override {
        check(downloader_->put_IsForced(variant_bool(forced)), "IUpdateDownloader::put_IsForced");
    }
    // Blocks until the download ends. Unlike search(), a failed or aborted result code is not
    // thrown but returned, so the caller must inspect it; an exception means the call itself
    // failed.
    OperationResult download() override {
        com_ptr<IDownloadResult> result;
        check(downloader_->Download(result.put()), "IUpdateDownloader::Download");
        require(result, "IUpdateDownloader::Download");
        OperationResultCode code = orcNotStarted;
        check(result->get_ResultCode(&code), "IDownloadResult::get_ResultCode");
        // The second value is the reboot flag that install() fills in; a download result supplies
        // none, hence the constant false.
        return OperationResult{static_cast<int>(code), false};
    }

private:
    com_ptr<IUpdateDownloader> downloader_;
};

class WinUpdateInstaller final : public UpdateInstaller {
public:
    explicit WinUpdateInstaller(com_ptr<IUpdateInstaller> installer) : installer_(std::move(installer)) {}

    void set_updates(const std::shared_ptr<UpdateCollection>& updates) override {
        IUpdateCollection* collection = raw_collection(updates, "IUpdateInstaller::put_Updates");
        check(installer_->put_Updates(collection), "IUpdateInstaller::put_Updates");
    }
    void set_is_forced(bool forced) override {
        check(installer_->put_IsForced(variant_bool(forced)), "IUpdateInstaller::put_IsForced");
    }
    void set_allow_source_prompts(bool allow) override {
        check(installer_->put_AllowSourcePrompts(variant_bool(allow)), "IUpdateInstaller::put_AllowSourcePrompts");
    }
    // Blocks until installation ends and, like download(), returns a failed result code instead of
    // throwing it.
    OperationResult install() override {
        com_ptr<IInstallationResult> result;
        check(installer_->Install(result.put()), "IUpdateInstaller::Install");
        require(result, "IUpdateInstaller::Install");
        OperationResultCode code = orcNotStarted;
        check(result->get_ResultCode(&code), "IInstallationResult::get_ResultCode");
        VARIANT_BOOL reboot = VARIANT_FALSE;
        // Read whatever the result code says, so an installation that failed can still report that
        // a restart is needed.
        check(result->get_RebootRequired(&reboot), "IInstallationResult::get_RebootRequired");
        return OperationResult{static_cast<int>(code), reboot != VARIANT_FALSE};
    }

private:
    com_ptr<IUpdateInstaller> installer_;
};

class WinUpdateSession final : public UpdateSession {
public:
    explicit WinUpdateSession(com_ptr<IUpdateSession> session) : session_(std::move(session)) {}

    void set_client_application_id(const std::string& id) override {
        const bstr value(wide_argument(id, "IUpdateSession::put_ClientApplicationID"));
        check(session_->put_ClientApplicationID(value.get()), "IUpdateSession::put_ClientApplicationID");
    }
    // The wrapper receives its own reference to the searcher and keeps no pointer back to this
    // session object. The other two factories work the same way.
    std::unique_ptr<UpdateSearcher> create_update_searcher() override {
        com_ptr<IUpdateSearcher> searcher;
        check(session_->CreateUpdateSearcher(searcher.put()), "IUpdateSession::CreateUpdateSearcher");
        require(searcher, "IUpdateSession::CreateUpdateSearcher");
        return std::make_unique<WinUpdateSearcher>(std::move(searcher));
    }
    std::unique_ptr<UpdateDownloader> create_update_downloader() override {
        com_ptr<IUpdateDownloader> downloader;
        check(session_->CreateUpdateDownloader(downloader.put()), "IUpdateSession::CreateUpdateDownloader");
        require(downloader, "IUpdateSession::CreateUpdateDownloader");
        return std::make_unique<WinUpdateDownloader>(std::move(downloader));
    }
    std::unique_ptr<UpdateInstaller> create_update_installer() override {
        com_ptr<IUpdateInstaller> installer;
        check(session_->CreateUpdateInstaller(installer.put()), "IUpdateSession::CreateUpdateInstaller");
        require(installer, "IUpdateSession::CreateUpdateInstaller");
        return std::make_unique<WinUpdateInstaller>(std::move(installer));
    }

private:
    com_ptr<IUpdateSession> session_;
};

// ---------------------------------------------------------------------------
// Shell.Application

class WinShellItem final : public ShellItem {
public:
    explicit WinShellItem(com_ptr<FolderItem> item) : item_(std::move(item)) {}

    void invoke_verb(const std::string& verb) override {
        // Kept in a named local so the text stays allocated for the whole InvokeVerb call.
        const variant name = variant::from_text(wide_argument(verb, "FolderItem::InvokeVerb"));
        check(item_->InvokeVerb(name.get()), "FolderItem::InvokeVerb");
    }

    // Borrowed for details_of(), which wraps it in a VARIANT; valid only while this item lives.
    FolderItem* raw() const { return item_.get(); }

private:
    com_ptr<FolderItem> item_;
};

class WinShellItems final : public ShellItems {
public:
    explicit WinShellItems(com_ptr<FolderItems> items) : items_(std::move(items)) {}

    long count() override {
        long n = 0;
        check(items_->get_Count(&n), "FolderItems::get_Count");
        return n;
    }
    std::shared_ptr<ShellItem> item(long index) override {
        const variant position = variant::from_long(index);
        com_ptr<FolderItem> item;
        check(items_->Item(position.get(), item.put()), "FolderItems::Item");
        // A success code without an item becomes an error that names the position: item(7) reports
        // "FolderItems::Item(7)".
        require(item, "FolderItems::Item(" + std::to_string(index) + ")");
        return std::make_shared<WinShellItem>(std::move(item));
    }

private:
    com_ptr<FolderItems> items_;
};

class WinShellFolder final : public ShellFolder {
public:
    explicit WinShellFolder(com_ptr<Folder> folder) : folder_(std::move(folder)) {}

    std::unique_ptr<ShellItems> items() override {
        com_ptr<FolderItems> items;
        check(folder_->Items(items.put()), "Folder::Items");
        require(items, "Folder::Items");
        return std::make_unique<WinShellItems>(std::move(items));
    }
    // Works only on items from this implementation. The pointer form of dynamic_cast returns null
    // on a mismatch instead of throwing std::bad_cast, so the caller sees a ComError here too.
    std::string details_of(ShellItem& item, int column) override {
        auto* ours = dynamic_cast<WinShellItem*>(&item);
        if (ours == nullptr) throw_com_error(hresult::kInvalidArg, "Folder::GetDetailsOf: not an item of a shell folder");
        const variant subject = variant::from_dispatch(ours->raw());
        bstr text;
        check(folder_->GetDetailsOf(subject.get(), column, text.put()), "Folder::GetDetailsOf");
        return text_of(text);
    }

private:
    com_ptr<Folder> folder_;
};

class WinShellApplication final : public ShellApplication {
public:
    explicit WinShellApplication(com_ptr<IShellDispatch> shell) : shell_(std::move(shell)) {}

    std::unique_ptr<ShellFolder> name_space(int folder) override {
        const variant which = variant::from_long(folder);
        com_ptr<Folder> result;
        check(shell_->NameSpace(which.get(), result.put()), "IShellDispatch::NameSpace");
        // NameSpace can succeed and still return no folder. Carrying the number in the message
        // shows which one was asked for, such as NameSpace(10) for the Recycle Bin.
        require(result, "IShellDispatch::NameSpace(" + std::to_string(folder) + ")");
        return std::make_unique<WinShellFolder>(std::move(result));
    }

private:
    com_ptr<IShellDispatch> shell_;
};

// ---------------------------------------------------------------------------

class WinCom final : public Com {
public:
    // Returns the HRESULT instead of throwing, so the caller has to look at it. Each call, failed
    // or not, adds one entry and is to be matched by one uninitialize() on the same thread. After
    // S_OK and then RPC_E_CHANGED_MODE, the first uninitialize() does nothing and the second
    // releases COM.
    long initialize() override {
        const HRESULT hr = ::CoInitialize(nullptr);
        // Only a successful CoInitialize (S_OK or S_FALSE) may be balanced by
        // CoUninitialize; releasing after a failure (a thread already in the
        // multithreaded apartment) would tear down COM under its owner.
        initialised().push(SUCCEEDED(hr));
        return hr;
    }
    // A surplus call finds the stack empty and does nothing. COM objects obtained on this thread
    // must be destroyed before the last matching call, because releasing them after COM has shut
    // down is invalid.
    void uninitialize() override {
        if (initialised().pop()) ::CoUninitialize();
    }
    // Like the two factories below, needs a successful initialize() on the calling thread first.
    std::unique_ptr<UpdateSession> create_update_session() override {
        return std::make_unique<WinUpdateSession>(create_instance<IUpdateSession>(kUpdateSession, "Microsoft.Update.Session"));
    }
    std::shared_ptr<UpdateCollection> create_update_collection() override {
        return std::make_shared<WinUpdateCollection>(
            create_instance<IUpdateCollection>(kUpdateCollection, "Microsoft.Update.UpdateColl"));
    }
    std::unique_ptr<ShellApplication> create_shell_application() override {
        return std::make_unique<WinShellApplication>(create_instance<IShellDispatch>(kShellApplication, "Shell.Application"));
    }

private:
    // One entry per initialize() on this thread not yet matched by
    // uninitialize(): whether it may be released. Trivially destructible on
    // purpose: MinGW's emulated thread-locals and a destructor run at thread
    // exit corrupted the heap under Wine. Nested deeper than 64, an entry is
    // kept unreleased, which leaves COM initialised rather than torn down
    // under its owner.
    class Initialised {
    public:
        void push(bool release) {
            if (depth_ < kTracked) {
                // The one is widened to 64 bits before shifting, since a plain int could not reach
                // depth 63. The depth check above matters too: shifting by 64 would be undefined.
                const std::uint64_t bit = std::uint64_t{1} << depth_;
                // The bit is cleared as well as set because pop() leaves old bits behind. After
                // push(true), pop(), push(false), the slot at depth 0 would otherwise still say
                // that COM may be released.
                releases_ = release ? (releases_ | bit) : (releases_ & ~bit);
            }
            // Counted even past the tracked depth so pushes and pops stay paired: the 65th push
            // raises the depth to 65, and its pop brings it back to 64 and returns false.
            ++depth_;
        }
        bool pop() {
            // The depth is unsigned, so decrementing it at zero would wrap around.
            if (depth_ == 0) return false;
            --depth_;
            // The depth test comes first so the shift is never attempted with 64 or more.
            return depth_ < kTracked && ((releases_ >> depth_) & 1u) != 0;
        }

    private:
        // Must not exceed the number of bits in releases_.
        static constexpr unsigned kTracked = 64;
        std::uint64_t releases_ = 0;
        unsigned depth_ = 0;
    };
    // One stack per thread, shared by every WinCom on it, because COM's own initialisation count
    // also belongs to the thread and not to an object.
    static Initialised& initialised() {
        thread_local Initialised stack;
        return stack;
    }
};

}  // namespace

// The instance holds no state of its own, so separate Com objects on one thread may be mixed when
// pairing initialize() with uninitialize().
std::unique_ptr<Com> make_com() { return std::make_unique<WinCom>(); }

}  // namespace quorlin::platform::win
