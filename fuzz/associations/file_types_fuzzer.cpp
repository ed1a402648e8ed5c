// Registration, then restoration, over an arbitrary registry: no crash, no leak, no key left
// open, nothing touched outside the extensions' and the player's classes' keys, an
// extension whose class could not be read whole left as it was, and every extension that
// named a class that could be recorded given back that class.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "file_types.h"
#include "fuzz_checks.h"
#include "memory_registry.h"

namespace {

using cecompat::RootKey;
using testsupport::Check;

// Short enough to be held inside the string: the walks' own allocations are what an input costs.
std::u16string Folders(FolderPlaceholder placeholder) {
    return placeholder == FolderPlaceholder::InstallDir ? u"\\Quillo" : u"\\Docs";
}

// What the builder reads from the input, in buffers kept from input to input: an input then
// costs the walks' own allocations and not the builder's.
struct Scratch {
    std::u16string name, path, part, text;
    std::vector<uint8_t> data;
};

// Names that the walks read or write, and some others; or arbitrary units (no zero: names
// are terminated), taken in order from the front of the input, so that a word of the
// dictionary becomes a name as it is.
const std::u16string &Name(FuzzedDataProvider &input, std::u16string &name) {
    static constexpr const char16_t *kNames[] = {
        u".mp3",       u".mp3-drm",     u".jpg",          u".jpeg",       u".png",        u"vx7mp3file", u"VX7JPGFILE",
        u"vx7pngfile", u"vx7Other",     u"Viewer",        u"DefaultIcon", u"shellex",     u"Shell",      u"Open",
        u"Command",    u"Content Type", u"PerceivedType", u"QuilloPrev",  u"QuilloPrev2", u"EditFlags",  u"",
    };
    if (input.ConsumeBool()) return name = kNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
    const bool shortName = input.ConsumeBool();
    uint8_t bytes[300];
    const size_t length = input.ConsumeData(bytes, input.ConsumeIntegralInRange<size_t>(0, shortName ? 8 : 300));
    name.clear();
    for (size_t i = 0; i < length; ++i)
        name += bytes[i] == 0 ? u'z' : bytes[i] < 0x80 ? char16_t(bytes[i]) : char16_t(0x100 + bytes[i]);
    return name;
}

const std::u16string &Path(FuzzedDataProvider &input, Scratch &scratch) {
    std::u16string &path = scratch.path;
    path = Name(input, scratch.part);
    for (int depth = input.ConsumeIntegralInRange(0, 3); depth > 0; --depth)
        path.append(u"\\").append(Name(input, scratch.part));
    return path;
}

// A string's units, with or without its terminator, and maybe one byte of the next unit;
// or arbitrary bytes.
const std::vector<uint8_t> &Data(FuzzedDataProvider &input, Scratch &scratch) {
    std::vector<uint8_t> &data = scratch.data;
    if (input.ConsumeBool()) {
        std::u16string &text = scratch.text;
        Name(input, text);
        if (!input.ConsumeBool()) text.push_back(u'\0');
        const size_t extra = input.ConsumeIntegralInRange(0, 1);
        const auto *bytes = reinterpret_cast<const uint8_t *>(text.c_str());
        data.assign(bytes, bytes + text.size() * sizeof(char16_t) + extra);
        return data;
    }
    data.resize(input.ConsumeIntegralInRange<size_t>(0, 5000));
    if (!data.empty()) data.resize(input.ConsumeData(data.data(), data.size())); // no copy to an empty block
    return data;
}

void Build(FuzzedDataProvider &input, MemoryRegistry &registry) {
    static Scratch scratch;
    // Each extension first: no key, a key naming a class, or a default value of any kind.
    for (const FileTypeRow &row : FileTypeTable)
        for (const char16_t *extension : {row.extension, row.secondExtension}) {
            if (!extension) continue;
            switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0: break;
            case 1: registry.SetString(RootKey::ClassesRoot, extension, u"", Name(input, scratch.name)); break;
            case 2: registry.SetValue(RootKey::ClassesRoot, extension, u"", kStringType, Data(input, scratch)); break;
            case 3: {
                const std::u16string &valueName = Name(input, scratch.name);
                const uint8_t type = input.ConsumeIntegral<uint8_t>();
                registry.SetValue(RootKey::ClassesRoot, extension, valueName, type, Data(input, scratch));
                break;
            }
            }
        }
    for (int keys = input.ConsumeIntegralInRange(0, 40); keys > 0 && input.remaining_bytes() > 0; --keys) {
        const RootKey root = input.ConsumeIntegralInRange(0, 7) == 0 ? RootKey::LocalMachine : RootKey::ClassesRoot;
        const std::u16string &path = Path(input, scratch);
        if (path.empty() || path.find(u"\\\\") != std::u16string::npos || path.front() == u'\\' ||
            path.back() == u'\\')
            continue; // an empty part: no key has that path
        MemoryKey &key = registry.Key(root, path);
        if (input.ConsumeBool()) key.keyClass = Name(input, scratch.name);
        for (int values = input.ConsumeIntegralInRange(0, 4); values > 0; --values) {
            const uint32_t type = input.ConsumeBool() ? kStringType : input.ConsumeIntegralInRange<uint32_t>(0, 11);
            const std::u16string &valueName = Name(input, scratch.name);
            registry.SetValue(root, path, valueName, type, Data(input, scratch));
        }
        if (input.ConsumeIntegralInRange(0, 15) == 0) registry.FailEnumerationsOf(root, path);
    }
}

// The class an extension's key names, as the walks read it.
VX7_CHECKER StoredString ReadClass(const RegistryOperations &registry, std::u16string_view extension, std::u16string &text) {
    const std::u16string name(extension);
    unique_table_key key =
        OpenKey(registry, registry.root(registry.context, RootKey::ClassesRoot), name.c_str(), KeyAccess::Read);
    if (!key) return StoredString::Missing;
    char16_t buffer[contract::kRegistryStringChars];
    size_t length = 0;
    const StoredString read = registry.readString(registry.context, key.key(), nullptr, buffer, &length);
    if (read == StoredString::Read) text.assign(buffer, length);
    return read;
}

// A record can be written where the class key holds no value of that name of another type.
VX7_CHECKER bool RecordFits(const MemoryRegistry &registry, const char16_t *className, const char16_t *record) {
    const MemoryKey *key = registry.Find(RootKey::ClassesRoot, className);
    const MemoryValue *value = key ? key->Value(record) : nullptr;
    return !value || value->type == kStringType;
}

// The registry as it was before the walks, kept as a copy of every key, so that what they
// must leave alone is compared whole.
VX7_CHECKER std::shared_ptr<MemoryKey> Copy(MemoryRegistry &registry, const MemoryKey &key) {
    std::shared_ptr<MemoryKey> copy = registry.NewKey();
    copy->name = key.name;
    copy->keyClass = key.keyClass;
    copy->values = key.values;
    copy->subkeys.reserve(key.subkeys.size());
    for (const auto &subkey : key.subkeys) copy->subkeys.push_back(Copy(registry, *subkey));
    return copy;
}

// Names, class strings, values (type and bytes) and subkeys, each in its order: a key that
// nothing touched keeps all of them.
VX7_CHECKER bool Same(const MemoryKey &a, const MemoryKey &b) {
    if (a.name != b.name || a.keyClass != b.keyClass || a.values.size() != b.values.size() ||
        a.subkeys.size() != b.subkeys.size())
        return false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const auto &[nameA, valueA] = a.values[i];
        const auto &[nameB, valueB] = b.values[i];
        if (nameA != nameB || valueA.type != valueB.type || valueA.data != valueB.data) return false;
    }
    for (size_t i = 0; i < a.subkeys.size(); ++i)
        if (!Same(*a.subkeys[i], *b.subkeys[i])) return false;
    return true;
}

// Both missing, or both there and the same.
VX7_CHECKER bool SameOrBothMissing(const MemoryKey *a, const MemoryKey *b) { return a && b ? Same(*a, *b) : a == b; }

// Names equal but for ASCII case, written out so that no instrumented copy of the shared
// template is called from the checks.
VX7_CHECKER bool SameName(std::u16string_view a, const char16_t *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (text::AsciiLower(a[i]) != text::AsciiLower(b[i])) return false;
    return i == a.size() && !b[i];
}

VX7_CHECKER bool Owned(std::u16string_view top) {
    // Every extension begins with '.', every class of the player's with "vx7".
    if (top.empty() || (top[0] != u'.' && top[0] != u'v' && top[0] != u'V')) return false;
    for (const FileTypeRow &row : FileTypeTable)
        for (const char16_t *name : {row.extension, row.secondExtension, row.className})
            if (name && SameName(top, name)) return true;
    return false;
}

struct Before {
    std::shared_ptr<MemoryKey> classes, machine;
    size_t others = 0; // keys under HKEY_CLASSES_ROOT that are not the walks' own
};

// Every key under HKEY_CLASSES_ROOT but the extensions' and the player's classes', and all of
// HKEY_LOCAL_MACHINE, as they were.
VX7_CHECKER bool OthersAsBefore(const MemoryRegistry &registry, const Before &before) {
    size_t others = 0;
    for (const auto &key : registry.RootNode(RootKey::ClassesRoot)->subkeys) {
        if (Owned(key->name)) continue;
        ++others;
        if (!SameOrBothMissing(before.classes->Find(key->name), key.get())) return false;
    }
    return others == before.others && Same(*before.machine, *registry.RootNode(RootKey::LocalMachine));
}

// The registry's keys and values are made in one block that every input uses again, so that
// an input costs the walks' own allocations and not the double's; more spills to the heap.
alignas(std::max_align_t) std::byte gRegistryMemory[1 << 20];

} // namespace

extern "C" VX7_CHECKER int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::pmr::monotonic_buffer_resource memory(gRegistryMemory, sizeof gRegistryMemory);
    MemoryRegistry registry(&memory);
    Build(input, registry);
    const RegistryOperations &operations = registry.Operations();

    struct Expected {
        std::u16string_view extension;
        StoredString read;
        std::u16string formerClass;
        bool recorded;
    };
    std::vector<Expected> expected;
    expected.reserve(2 * FileTypeTable.size());
    for (const FileTypeRow &row : FileTypeTable) {
        bool firstReadable = true;
        for (const char16_t *extension : {row.extension, row.secondExtension}) {
            if (!extension) continue;
            Expected e{extension, StoredString::Missing, {}, false};
            e.read = ReadClass(operations, extension, e.formerClass);
            const char16_t *record = extension == row.extension ? contract::kFormerClass : contract::kFormerSecondClass;
            e.recorded = firstReadable && e.read == StoredString::Read && !e.formerClass.empty() &&
                         !IsTableClass(e.formerClass) && RecordFits(registry, row.className, record);
            if (extension == row.extension) firstReadable = e.read != StoredString::Unreadable;
            expected.push_back(std::move(e));
        }
    }
    Before before{Copy(registry, *registry.RootNode(RootKey::ClassesRoot)),
                  Copy(registry, *registry.RootNode(RootKey::LocalMachine))};
    for (const auto &key : before.classes->subkeys) before.others += !Owned(key->name);

    RegisterAllFileTypes(operations, Folders);
    Check(registry.OpenHandles() == 0);
    Check(OthersAsBefore(registry, before));
    const MemoryKey &classes = *registry.RootNode(RootKey::ClassesRoot);
    for (const Expected &e : expected)
        if (e.read == StoredString::Unreadable)
            Check(SameOrBothMissing(before.classes->Find(e.extension), classes.Find(e.extension)));

    RestoreAllFileTypes(operations);
    Check(registry.OpenHandles() == 0);
    Check(OthersAsBefore(registry, before));
    for (const Expected &e : expected) {
        std::u16string now;
        if (e.recorded) Check(ReadClass(operations, e.extension, now) == StoredString::Read && now == e.formerClass);
    }
    return 0;
}
