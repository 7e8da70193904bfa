// The registry through the seam, against the real (Wine or Windows) registry:
// what the startup scan reads, what disabling deletes, what a restore writes.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>

using namespace quorlin::platform;
using quorlin::wintest::utf8;
using quorlin::wintest::wide;
using quorlin::platform::win::unique_hkey;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The UTF-16 units as they lie in memory, two bytes each on Windows. No terminator is added, which
// the "NoTerminator" case needs; sz passes a view that includes it.
Bytes wide_bytes(std::wstring_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    return Bytes(p, p + text.size() * sizeof(wchar_t));
}

// REG_SZ data as Windows stores it: UTF-16 with its terminator.
Bytes sz(std::wstring text) { return wide_bytes(std::wstring_view(text.c_str(), text.size() + 1)); }

// REG_MULTI_SZ data: each string with its terminator, then one more.
Bytes multi_sz(std::initializer_list<std::wstring> strings) {
    std::wstring all;
    for (const auto& s : strings) all += s + L'\0';
    all += L'\0';
    // An empty list has no string whose terminator could stand before the final one, so a second
    // NUL is added and the data is four zero bytes. With {"a", "b c"} the loop gives 2 + 4 units
    // and the final NUL makes 7, or 14 bytes.
    if (strings.size() == 0) all += L'\0';
    return wide_bytes(all);
}

// Lowest byte first, the order in which Windows stores numbers: 0xDEADBEEF with width 4 gives EF
// BE AD DE. A width above 8 would shift past the 64 bits of `number`.
Bytes little_endian(std::uint64_t number, int width) {
    Bytes out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    return out;
}

RegistryValue text_value(std::string name, std::uint32_t type, std::string text) {
    return RegistryValue::string_value(std::move(name), std::move(text), type);
}

// Does not check that the number fits the type. The test of refused writes relies on this to build
// a DWORD holding 1 << 32.
RegistryValue number_value(std::string name, std::uint32_t type, std::uint64_t number) {
    RegistryValue v;
    v.name = std::move(name);
    v.type = type;
    v.number = number;
    return v;
}

RegistryValue strings_value(std::string name, std::vector<std::string> strings) {
    RegistryValue v;
    v.name = std::move(name);
    v.type = reg_type::MultiSz;
    v.strings = std::move(strings);
    return v;
}

// For the types that are handed up as plain bytes, among them the big-endian DWORD, which is not
// turned into a number.
RegistryValue bytes_value(std::string name, std::uint32_t type, Bytes bytes) {
    RegistryValue v;
    v.name = std::move(name);
    v.type = type;
    v.bytes = std::move(bytes);
    return v;
}

// Compares every field, also those the type does not use. A number left in a text value, or text
// in a binary one, is therefore an error and not overlooked.
void expect_same(const RegistryValue& got, const RegistryValue& want) {
    SCOPED_TRACE("value '" + want.name + "'");
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.strings, want.strings);
    EXPECT_EQ(got.bytes, want.bytes);
}

// A value as stored raw, and how the seam must hand it up.
struct StoredCase {
    // `name`, `type` and `data` go straight to the Windows API, while `expected` carries the name
    // again in UTF-8 as the seam reports it.
    std::wstring name;
    DWORD type;
    Bytes data;
    RegistryValue expected;
};

std::vector<StoredCase> stored_cases() {
    // Value names may have up to 16383 characters, far more than the 255 of a key name. 300 is
    // enough to overrun a buffer made for key names.
    const std::wstring long_name(300, L'n');
    Bytes large(100000);
    // The bytes run 0, 7, 14 and so on, wrapping at 256 (37 * 7 = 259 gives 3). Data that is cut
    // off or shifted by a few bytes therefore does not compare equal, as a block of zeros might.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    // The less obvious rows: text stored without its terminator keeps its last letter,
    // %ProgramFiles% is handed up unexpanded, a big-endian DWORD stays four bytes, REG_NONE may
    // have no data at all, and the empty name is the key's default value.
    return {
        {L"Text", REG_SZ, sz(L"C:\\Program Files\\App\\app.exe --quiet"),
         text_value("Text", reg_type::Sz, "C:\\Program Files\\App\\app.exe --quiet")},
        {L"\u00c7al\u0131\u015fma", REG_SZ, sz(L"\u00dcr\u00fcn \U0001F680"),
         text_value("\xC3\x87" "al\xC4\xB1\xC5\x9F" "ma", reg_type::Sz, "\xC3\x9Cr\xC3\xBCn \xF0\x9F\x9A\x80")},
        {L"NoTerminator", REG_SZ, wide_bytes(L"tray.exe"), text_value("NoTerminator", reg_type::Sz, "tray.exe")},
        {L"Empty", REG_SZ, sz(L""), text_value("Empty", reg_type::Sz, "")},
        {L"Expand", REG_EXPAND_SZ, sz(L"%ProgramFiles%\\x.exe"),
         text_value("Expand", reg_type::ExpandSz, "%ProgramFiles%\\x.exe")},
        {L"Dword", REG_DWORD, little_endian(0xDEADBEEF, 4), number_value("Dword", reg_type::Dword, 0xDEADBEEF)},
        {L"Zero", REG_DWORD, little_endian(0, 4), number_value("Zero", reg_type::Dword, 0)},
        {L"Qword", REG_QWORD, little_endian(0x0123456789ABCDEFull, 8),
         number_value("Qword", reg_type::Qword, 0x0123456789ABCDEFull)},
        {L"Multi", REG_MULTI_SZ, multi_sz({L"one", L"two words"}),
         strings_value("Multi", {"one", "two words"})},
        {L"EmptyMulti", REG_MULTI_SZ, multi_sz({}), strings_value("EmptyMulti", {})},
        {L"Binary", REG_BINARY, Bytes{0x00, 0xFF, 0x10}, bytes_value("Binary", reg_type::Binary, {0x00, 0xFF, 0x10})},
        {L"BigEndian", REG_DWORD_BIG_ENDIAN, Bytes{0, 0, 0, 1}, bytes_value("BigEndian", 5, {0, 0, 0, 1})},
        {L"Nothing", REG_NONE, Bytes{}, bytes_value("Nothing", reg_type::None, {})},
        {L"", REG_SZ, sz(L"default text"), text_value("", reg_type::Sz, "default text")},
        {L"Large", REG_BINARY, large, bytes_value("Large", reg_type::Binary, large)},
        {long_name, REG_SZ, sz(L"x"), text_value(utf8(long_name), reg_type::Sz, "x")},
    };
}

struct RawValue {
    DWORD type = 0;
    Bytes data;
    // Type and data must both match. The comparison of optionals and of whole snapshots of the key
    // in the tests below is built on this.
    bool operator==(const RawValue&) const = default;
};

// A private key under HKEY_CURRENT_USER for one test, removed afterwards.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name keeps the tests apart and the process identifier keeps two runs at the
        // same time from sharing a key.
        subkey_ = std::string("Software\\QuorlinBackendTests\\") + info->name() + "-" + std::to_string(GetCurrentProcessId());
        DWORD disposition = 0;
        // raw_ has full access and goes past the seam, so tests can prepare and check values
        // without relying on the code they test. A failure here is fatal and keeps the test body
        // from running.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide(subkey_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, raw_.put(), &disposition),
                  ERROR_SUCCESS);
        machine_ = quorlin::wintest::make_machine();
        ASSERT_NE(machine_->registry(), nullptr);
    }

    void TearDown() override {
        // Closed first, because a key that is deleted while a handle is open stays around until
        // the last handle is closed.
        raw_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, wide(subkey_).c_str());
        RegDeleteKeyExW(HKEY_CURRENT_USER, wide(subkey_).c_str(), KEY_WOW64_64KEY, 0);
        RegDeleteKeyExW(HKEY_CURRENT_USER, L"Software\\QuorlinBackendTests", KEY_WOW64_64KEY, 0);  // only when empty
    }

    // Returns void because ASSERT_EQ needs that. A failure ends just this helper, and the calling
    // test goes on with the failure recorded. Empty data is passed as a null pointer with size 0,
    // which Windows accepts.
    void raw_set(const std::wstring& name, DWORD type, const Bytes& data) {
        ASSERT_EQ(RegSetValueExW(raw_.get(), name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }

    std::optional<RawValue> raw_get(const std::wstring& name) {
        DWORD size = 0;
        RawValue v;
        // Asked without a buffer, Windows tells the type and the size in bytes. Any failure, not
        // only a missing value, comes back as nothing.
        if (RegQueryValueExW(raw_.get(), name.c_str(), nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        v.data.resize(size);
        if (RegQueryValueExW(raw_.get(), name.c_str(), nullptr, &v.type, v.data.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        // The second call sets `size` to the bytes it really wrote, so the buffer is trimmed to
        // that.
        v.data.resize(size);
        return v;
    }

    // Every value with its data, in the registry's own enumeration order.
    std::vector<std::pair<std::wstring, RawValue>> raw_all() {
        std::vector<std::pair<std::wstring, RawValue>> all;
        for (DWORD i = 0;; ++i) {
            // 16383 characters is the longest value name, and one more is for the terminator.
            // `length` is set anew in each round because the call overwrites it with the length of
            // the name found, without its terminator.
            wchar_t name[16384];
            DWORD length = 16384;
            if (RegEnumValueW(raw_.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            const std::wstring n(name, length);
            // The data is read by name in a second step. A value that cannot be read still gets an
            // entry, with type 0 and no data, so the number and order of names stay right.
            all.emplace_back(n, raw_get(n).value_or(RawValue{}));
        }
        return all;
    }

    std::unique_ptr<RegistryKey> open(KeyAccess access) {
        std::unique_ptr<RegistryKey> key;
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. On
        // failure the caller gets null, which is why each test checks the key before using it.
        EXPECT_EQ(machine_->registry()->open_key(Hive::CurrentUser, subkey_, access, key), kErrorSuccess);
        return key;
    }

    std::string subkey_;
    unique_hkey raw_;
    std::unique_ptr<Machine> machine_;
};

TEST_F(RegistryTest, QueryHandsUpEveryTypeWithItsData) {
    const auto cases = stored_cases();
    // All values are stored before the first is read, so a query has to pick the right one among
    // many.
    for (const auto& c : cases) raw_set(c.name, c.type, c.data);
    auto key = open(KeyAccess::Read);
    ASSERT_NE(key, nullptr);
    for (const auto& c : cases) {
        // A fresh value for each query, so that nothing from the case before can fill a field the
        // seam left alone.
        RegistryValue got;
        ASSERT_EQ(key->query_value(c.expected.name, got), kErrorSuccess) << c.expected.name;
        expect_same(got, c.expected);
    }
}

TEST_F(RegistryTest, EnumerationFollowsTheRegistryOrderAndEndsWithNoMoreItems) {
    const auto cases = stored_cases();
    std::map<std::string, RegistryValue> expected;
    for (const auto& c : cases) {
        raw_set(c.name, c.type, c.data);
        // Keyed by the UTF-8 name, since the registry returns values in an order of its own and
        // each must be matched by name.
        expected[c.expected.name] = c.expected;
    }
    auto key = open(KeyAccess::Read);
    ASSERT_NE(key, nullptr);

    std::vector<std::string> seen;
    // Declared outside the loop because it is used afterwards: it then holds the number of values
    // read.
    std::uint32_t index = 0;
    long code = kErrorSuccess;
    for (;; ++index) {
        RegistryValue v;
        code = key->enum_value(index, v);
        if (code != kErrorSuccess) break;
        // Looked up with count first, because expected[...] would quietly create an empty entry
        // for a name that was not stored.
        ASSERT_TRUE(expected.count(v.name)) << "unexpected value '" << v.name << "'";
        expect_same(v, expected[v.name]);
        seen.push_back(v.name);
    }
    // The loop stops at any error. This tells the regular end from a read that failed halfway.
    EXPECT_EQ(code, kErrorNoMoreItems);
    // After the values 0 to 15 have been read the index is 16, the number of cases. Together with
    // the check of each name this shows that none was left out.
    EXPECT_EQ(index, cases.size());

    std::vector<std::string> registry_order;
    for (const auto& [name, raw] : raw_all()) registry_order.push_back(utf8(name));
    // Compared with the order the Windows API gives for the same key, so the seam may neither sort
    // nor skip.
    EXPECT_EQ(seen, registry_order);

    RegistryValue past;
    EXPECT_EQ(key->enum_value(index + 10, past), kErrorNoMoreItems);
}

TEST_F(RegistryTest, MissingKeyOrValueAnswersFileNotFound) {
    // A key that is already open must survive a failed open into the same slot.
    std::unique_ptr<RegistryKey> key = open(KeyAccess::Read);
    ASSERT_NE(key, nullptr);
    // The address is kept to show that the slot still holds the same object, not merely some open
    // key.
    RegistryKey* before = key.get();
    EXPECT_EQ(machine_->registry()->open_key(Hive::CurrentUser, subkey_ + "\\Missing", KeyAccess::Read, key),
              kErrorFileNotFound);
    EXPECT_EQ(key.get(), before);
    std::unique_ptr<RegistryKey> machine_key;
    EXPECT_EQ(machine_->registry()->open_key(Hive::LocalMachine, "SOFTWARE\\QuorlinBackendTests-NoSuchKey",
                                             KeyAccess::Read, machine_key),
              kErrorFileNotFound);
    // The counterpart for a slot that was empty: a failed open leaves it null, so callers can test
    // the pointer as well as the code.
    EXPECT_EQ(machine_key, nullptr);

    RegistryValue v;
    EXPECT_EQ(key->query_value("NoSuchValue", v), kErrorFileNotFound);
    EXPECT_EQ(key->query_value("", v), kErrorFileNotFound);  // no default value set
    auto writable = open(KeyAccess::Write);
    ASSERT_NE(writable, nullptr);
    EXPECT_EQ(writable->delete_value("NoSuchValue"), kErrorFileNotFound);
}

TEST_F(RegistryTest, DeletedValueIsGoneAtTheNextScan) {
    raw_set(L"Updater", REG_SZ, sz(L"C:\\u.exe"));
    raw_set(L"Keep", REG_SZ, sz(L"C:\\k.exe"));
    {
        // Opened in a block of its own so that it is closed before the key is opened again for the
        // scan, as in two separate steps of the program.
        auto key = open(KeyAccess::Write);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->delete_value("Updater"), kErrorSuccess);
        // The second deletion shows that the first took effect at once, and that deleting a
        // missing value is reported rather than taken as success.
        EXPECT_EQ(key->delete_value("Updater"), kErrorFileNotFound);
    }
    // Checked through the separate raw handle, so the deletion is visible to others and not only
    // to the key that made it.
    EXPECT_FALSE(raw_get(L"Updater").has_value());
    auto key = open(KeyAccess::Read);
    ASSERT_NE(key, nullptr);
    std::vector<std::string> names;
    RegistryValue v;
    for (std::uint32_t i = 0; key->enum_value(i, v) == kErrorSuccess; ++i) names.push_back(v.name);
    EXPECT_EQ(names, std::vector<std::string>{"Keep"});
}

TEST_F(RegistryTest, WritesStoreWhatReadsBack) {
    // `value` goes in through the seam; `stored` is the exact type and bytes that must then lie in
    // the registry.
    struct WriteCase {
        RegistryValue value;
        RawValue stored;
    };
    // Strings are given without a terminator and must be stored with one, so even the empty text
    // takes two bytes. The Flag and Big rows fill the whole width of their types, where a sign or
    // a cut would show.
    const std::vector<WriteCase> cases = {
        {text_value("Restored", reg_type::Sz, "\"C:\\Program Files\\\xC3\x9Cr\xC3\xBCn\\app.exe\" /min \xF0\x9F\x9A\x80"),
         {REG_SZ, sz(L"\"C:\\Program Files\\\u00dcr\u00fcn\\app.exe\" /min \U0001F680")}},
        {text_value("Expand", reg_type::ExpandSz, "%LOCALAPPDATA%\\t.exe"),
         {REG_EXPAND_SZ, sz(L"%LOCALAPPDATA%\\t.exe")}},
        {text_value("", reg_type::Sz, "default"), {REG_SZ, sz(L"default")}},
        {text_value("EmptyText", reg_type::Sz, ""), {REG_SZ, sz(L"")}},
        {RegistryValue::dword_value("Flag", 0xFFFFFFFFu), {REG_DWORD, little_endian(0xFFFFFFFFu, 4)}},
        {number_value("Big", reg_type::Qword, 0x1122334455667788ull), {REG_QWORD, little_endian(0x1122334455667788ull, 8)}},
        {strings_value("List", {"a", "b c"}), {REG_MULTI_SZ, multi_sz({L"a", L"b c"})}},
        {strings_value("NoStrings", {}), {REG_MULTI_SZ, multi_sz({})}},
        {bytes_value("Blob", reg_type::Binary, {1, 2, 0, 3}), {REG_BINARY, {1, 2, 0, 3}}},
    };
    auto key = open(KeyAccess::Write);
    ASSERT_NE(key, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.name);
        ASSERT_EQ(key->set_value(c.value), kErrorSuccess);
        // Read back raw, because a mistake made the same way in writing and in reading would
        // cancel out if only the seam were used.
        EXPECT_EQ(raw_get(wide(c.value.name)), std::optional<RawValue>(c.stored));
    }
    // A second key is needed, since one opened for writing refuses queries.
    auto reader = open(KeyAccess::Read);
    ASSERT_NE(reader, nullptr);
    for (const auto& c : cases) {
        RegistryValue got;
        ASSERT_EQ(reader->query_value(c.value.name, got), kErrorSuccess);
        expect_same(got, c.value);
    }
}

TEST_F(RegistryTest, WritesThatWouldNotReadBackAsGivenChangeNothing) {
    raw_set(L"Keep", REG_SZ, sz(L"C:\\keep.exe"));
    struct Refused {
        const char* what;
        std::function<long(RegistryKey&)> call;
    };
    // Ten characters, with the NUL after the fourth. Cut at the NUL it would be "Keep", the value
    // stored above, which the set would then overwrite and the delete remove.
    const std::string nul_name("Keep\0Other", 10);
    // Each of these would store or delete something other than what was given. 1 << 32 cut to a
    // DWORD is 0, "a\0b" would be read back as "a", and an empty string in a list looks like the
    // list's end, so "b" would be lost.
    const std::vector<Refused> cases = {
        {"number too wide for a DWORD", [](RegistryKey& k) { return k.set_value(number_value("Wide", reg_type::Dword, 1ull << 32)); }},
        {"NUL inside a string", [](RegistryKey& k) { return k.set_value(text_value("Cut", reg_type::Sz, std::string("a\0b", 3))); }},
        {"NUL inside a value name (set)", [&](RegistryKey& k) { return k.set_value(text_value(nul_name, reg_type::Sz, "x")); }},
        {"NUL inside a value name (delete)", [&](RegistryKey& k) { return k.delete_value(nul_name); }},
        {"invalid UTF-8 in a value name", [](RegistryKey& k) { return k.delete_value("Keep\xff"); }},
        {"invalid UTF-8 in a string", [](RegistryKey& k) { return k.set_value(text_value("Bad", reg_type::Sz, "\xc3(")); }},
        {"empty string inside a list", [](RegistryKey& k) { return k.set_value(strings_value("Gap", {"a", "", "b"})); }},
    };
    auto key = open(KeyAccess::Write);
    ASSERT_NE(key, nullptr);
    // A snapshot of names, types and data together, so that an added, changed or removed value is
    // noticed alike.
    const auto before = raw_all();
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(*key), 87L) << c.what;  // ERROR_INVALID_PARAMETER
        // Compared after each call and not once at the end, so the message names the case that
        // changed something.
        EXPECT_EQ(raw_all(), before) << c.what;
    }
    std::unique_ptr<RegistryKey> none;
    // The length 14 keeps the NUL. Cut there, the path would be "Software", a key that exists, and
    // the open would succeed on the wrong key.
    EXPECT_EQ(machine_->registry()->open_key(Hive::CurrentUser, std::string("Software\0Other", 14), KeyAccess::Read, none),
              87L);
    EXPECT_EQ(none, nullptr);
}

TEST_F(RegistryTest, KeysOpenedForReadingCannotWriteAndTheReverse) {
    raw_set(L"Value", REG_SZ, sz(L"x"));
    auto reader = open(KeyAccess::Read);
    auto writer = open(KeyAccess::Write);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    // The code must be the same as Windows gives for missing rights, and the raw checks below
    // confirm that neither call had an effect.
    EXPECT_EQ(reader->set_value(text_value("New", reg_type::Sz, "y")), kErrorAccessDenied);
    EXPECT_EQ(reader->delete_value("Value"), kErrorAccessDenied);
    EXPECT_TRUE(raw_get(L"Value").has_value());
    EXPECT_FALSE(raw_get(L"New").has_value());

    RegistryValue v;
    // A key opened for writing does not read, not even a value that is there. Code that needs both
    // has to open the key twice.
    EXPECT_EQ(writer->query_value("Value", v), kErrorAccessDenied);
    EXPECT_EQ(writer->enum_value(0, v), kErrorAccessDenied);
    // Shows that the writer is a working key and that the refusals above came from the kind of
    // access.
    EXPECT_EQ(writer->set_value(text_value("New", reg_type::Sz, "y")), kErrorSuccess);
}

// The startup scan reads HKLM's Run key and its WOW6432Node twin as two keys.
TEST(RegistryView, TheSixtyFourBitViewIsNotRedirected) {
    const std::string name = "QuorlinBackendViewTest-" + std::to_string(GetCurrentProcessId());
    unique_hkey raw;
    DWORD disposition = 0;
    // Created in the 32-bit view, which on 64-bit Windows lies under SOFTWARE\WOW6432Node. The
    // value can therefore be seen by that path and not under plain SOFTWARE.
    const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide("SOFTWARE\\" + name).c_str(), 0, nullptr, 0,
                                            KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, raw.put(), &disposition);
    // Has to come before the check for success: without administrator rights the test is skipped
    // and not failed.
    if (created == ERROR_ACCESS_DENIED) GTEST_SKIP() << "needs administrator rights to write under HKEY_LOCAL_MACHINE";
    ASSERT_EQ(created, ERROR_SUCCESS);
    // Six characters and the terminator, 7 in all, so 14 bytes are stored.
    const std::wstring_view data(L"32-bit\0", 7);
    ASSERT_EQ(RegSetValueExW(raw.get(), L"Where", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    raw.reset();

    auto machine = quorlin::wintest::make_machine();
    std::unique_ptr<RegistryKey> key;
    const long native = machine->registry()->open_key(Hive::LocalMachine, "SOFTWARE\\" + name, KeyAccess::Read, key);
    // Uses the same slot as the open before, which is expected to fail and leave it null. The
    // value read next then comes from the twin.
    const long twin =
        machine->registry()->open_key(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\" + name, KeyAccess::Read, key);
    RegistryValue v;
    // -1 stands for a key that was not opened; it differs from kErrorSuccess and makes the check
    // below fail instead of dereferencing null.
    const long read = key ? key->query_value("Where", v) : -1;
    key.reset();
    // The key is closed and removed before anything is checked, so the results are kept in
    // variables and no key stays behind under HKEY_LOCAL_MACHINE when a check fails.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide("SOFTWARE\\" + name).c_str(), KEY_WOW64_32KEY, 0);

    // With redirection the first open would have found the 32-bit key. File not found shows that
    // the path was taken as the 64-bit one.
    EXPECT_EQ(native, kErrorFileNotFound);
    EXPECT_EQ(twin, kErrorSuccess);
    EXPECT_EQ(read, kErrorSuccess);
    EXPECT_EQ(v.text, "32-bit");
}

}  // namespace
