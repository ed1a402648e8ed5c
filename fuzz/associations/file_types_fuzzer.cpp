// Registration, then restoration, over an arbitrary registry: no crash, no leak, no key left
// open, nothing touched outside the extensions' and the player's classes' keys, an
// extension whose class could not be read whole left as it was, and every extension that
// named a class that could be recorded given back that class.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "file_types.h"
#include "memory_registry.h"

namespace {

using cecompat::RootKey;
using Snapshot = std::map<std::u16string, std::string>;

std::u16string Folders(FolderPlaceholder placeholder) {
    return placeholder == FolderPlaceholder::InstallDir ? u"\\Program Files\\Quillo" : u"\\My Documents";
}

// Names that the walks read or write, and some others; or arbitrary units (no zero: names
// are terminated).
std::u16string Name(FuzzedDataProvider &input) {
    static constexpr const char16_t *kNames[] = {
        u".mp3",       u".mp3-drm",     u".jpg",          u".jpeg",       u".png",        u"vx7mp3file", u"VX7JPGFILE",
        u"vx7pngfile", u"vx7Other",     u"Viewer",        u"DefaultIcon", u"shellex",     u"Shell",      u"Open",
        u"Command",    u"Content Type", u"PerceivedType", u"QuilloPrev",  u"QuilloPrev2", u"EditFlags",  u"",
    };
    if (input.ConsumeBool()) return kNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
    std::u16string name;
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, input.ConsumeBool() ? 8 : 300);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = input.ConsumeIntegral<uint8_t>();
        name += byte == 0 ? u'z' : byte < 0x80 ? char16_t(byte) : char16_t(0x100 + byte);
    }
    return name;
}

std::u16string Path(FuzzedDataProvider &input) {
    std::u16string path = Name(input);
    for (int depth = input.ConsumeIntegralInRange(0, 3); depth > 0; --depth) path += u"\\" + Name(input);
    return path;
}

std::vector<uint8_t> Data(FuzzedDataProvider &input) {
    if (input.ConsumeBool()) {
        const std::u16string text = Name(input) + (input.ConsumeBool() ? u"" : std::u16string(1, u'\0'));
        const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
        return std::vector<uint8_t>(bytes, bytes + text.size() * sizeof(char16_t) + input.ConsumeIntegralInRange(0, 1));
    }
    return input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 5000));
}

void Build(FuzzedDataProvider &input, MemoryRegistry &registry) {
    // Each extension first: no key, a key naming a class, or a default value of any kind.
    for (const FileTypeRow &row : FileTypeTable)
        for (const char16_t *extension : {row.extension, row.secondExtension}) {
            if (!extension) continue;
            switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0: break;
            case 1: registry.SetString(RootKey::ClassesRoot, extension, u"", Name(input)); break;
            case 2: registry.SetValue(RootKey::ClassesRoot, extension, u"", kStringType, Data(input)); break;
            case 3:
                registry.SetValue(RootKey::ClassesRoot, extension, Name(input), input.ConsumeIntegral<uint8_t>(),
                                  Data(input));
                break;
            }
        }
    for (int keys = input.ConsumeIntegralInRange(0, 40); keys > 0 && input.remaining_bytes() > 0; --keys) {
        const RootKey root = input.ConsumeIntegralInRange(0, 7) == 0 ? RootKey::LocalMachine : RootKey::ClassesRoot;
        const std::u16string path = Path(input);
        if (path.empty() || path.find(u"\\\\") != std::u16string::npos || path.front() == u'\\' || path.back() == u'\\')
            continue; // an empty part: no key has that path
        MemoryKey &key = registry.Key(root, path);
        if (input.ConsumeBool()) key.keyClass = Name(input);
        for (int values = input.ConsumeIntegralInRange(0, 4); values > 0; --values) {
            const uint32_t type = input.ConsumeBool() ? kStringType : input.ConsumeIntegralInRange<uint32_t>(0, 11);
            const std::u16string valueName = Name(input);
            registry.SetValue(root, path, valueName, type, Data(input));
        }
        if (input.ConsumeIntegralInRange(0, 15) == 0) registry.FailEnumerationsOf(root, path);
    }
}

// The class an extension's key names, as the walks read it.
StoredString ReadClass(const RegistryOperations &registry, std::u16string_view extension, std::u16string &text) {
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
bool RecordFits(const MemoryRegistry &registry, const char16_t *className, const char16_t *record) {
    const MemoryKey *key = registry.Find(RootKey::ClassesRoot, className);
    const MemoryValue *value = key ? key->Value(record) : nullptr;
    return !value || value->type == kStringType;
}

// The first part of a snapshot's path: the key under the root that holds the entry.
std::u16string_view Top(std::u16string_view path) {
    return path.substr(0, std::min(path.find_first_of(u"\\|"), path.size()));
}

bool Owned(std::u16string_view path) {
    const std::u16string_view top = Top(path);
    for (const FileTypeRow &row : FileTypeTable)
        for (const char16_t *name : {row.extension, row.secondExtension, row.className})
            if (name && text::EqualsIgnoringAsciiCase(top, name)) return true;
    return false;
}

Snapshot Others(const MemoryRegistry &registry) {
    Snapshot others;
    for (const auto &[path, entry] : registry.Snapshot(RootKey::ClassesRoot))
        if (!Owned(path)) others[path] = entry;
    for (const auto &[path, entry] : registry.Snapshot(RootKey::LocalMachine)) others[u"HKLM\\" + path] = entry;
    return others;
}

Snapshot Below(const Snapshot &classes, std::u16string_view top) {
    Snapshot below;
    for (const auto &[path, entry] : classes)
        if (text::EqualsIgnoringAsciiCase(Top(path), top)) below[path] = entry;
    return below;
}

void Check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    MemoryRegistry registry;
    Build(input, registry);
    const RegistryOperations &operations = registry.Operations();

    struct Expected {
        std::u16string_view extension;
        StoredString read;
        std::u16string formerClass;
        bool recorded;
        Snapshot before;
    };
    std::vector<Expected> expected;
    const Snapshot classes = registry.Snapshot(RootKey::ClassesRoot);
    for (const FileTypeRow &row : FileTypeTable) {
        bool firstReadable = true;
        for (const char16_t *extension : {row.extension, row.secondExtension}) {
            if (!extension) continue;
            Expected e{extension, StoredString::Missing, {}, false, Below(classes, extension)};
            e.read = ReadClass(operations, extension, e.formerClass);
            const char16_t *record = extension == row.extension ? contract::kFormerClass : contract::kFormerSecondClass;
            e.recorded = firstReadable && e.read == StoredString::Read && !e.formerClass.empty() &&
                         !IsTableClass(e.formerClass) && RecordFits(registry, row.className, record);
            if (extension == row.extension) firstReadable = e.read != StoredString::Unreadable;
            expected.push_back(std::move(e));
        }
    }
    const Snapshot others = Others(registry);

    RegisterAllFileTypes(operations, Folders);
    Check(registry.OpenHandles() == 0);
    Check(Others(registry) == others);
    const Snapshot registered = registry.Snapshot(RootKey::ClassesRoot);
    for (const Expected &e : expected)
        if (e.read == StoredString::Unreadable) Check(Below(registered, e.extension) == e.before);

    RestoreAllFileTypes(operations);
    Check(registry.OpenHandles() == 0);
    Check(Others(registry) == others);
    for (const Expected &e : expected) {
        std::u16string now;
        if (e.recorded) Check(ReadClass(operations, e.extension, now) == StoredString::Read && now == e.formerClass);
    }
    return 0;
}
