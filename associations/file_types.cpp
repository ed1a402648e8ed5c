// The walks of the nine rows: what is read, what is written, and which row skips what.
#include "file_types.h"

#include <array>
#include <vector>

#include "ascii_case.h"
#include "registry_copy.h"

namespace {

using cecompat::RootKey;
using contract::kFormerClass;
using contract::kFormerSecondClass;
using contract::kRegistryStringChars;
using contract::NamesPlayerClass;
using text::EqualsIgnoringAsciiCase;

constexpr char16_t kContentType[] = u"Content Type";
constexpr char16_t kPerceivedType[] = u"PerceivedType";

RegistryKey ClassesRoot(const RegistryOperations &registry) {
    return registry.root(registry.context, RootKey::ClassesRoot);
}

// A string value of at most 256 characters; `text` is empty unless it was read. A value
// that exists but is longer or of another type is Unreadable, never cut.
StoredString ReadString(const RegistryOperations &registry, RegistryKey key, const char16_t *valueName,
                        std::u16string &text) {
    char16_t buffer[kRegistryStringChars] = {};
    size_t length = 0;
    text.clear();
    const StoredString read = registry.readString(registry.context, key, valueName, std::span(buffer), &length);
    if (read == StoredString::Read) text.assign(buffer, length);
    return read;
}

bool SetString(const RegistryOperations &registry, RegistryKey key, const char16_t *valueName, const char16_t *text) {
    return registry.setString(registry.context, key, valueName, text);
}

void WriteExtensionValues(const RegistryOperations &registry, RegistryKey extension, const FileTypeRow &row) {
    SetString(registry, extension, kContentType, row.contentType);
    if (row.perceivedType) SetString(registry, extension, kPerceivedType, row.perceivedType);
}

// What becomes of a record ("QuilloPrev", "QuilloPrev2") for the class an extension names
// now. One of the table's own classes would lead vx7 back to itself, and a second
// registration must keep what the first one recorded; an extension that names no class has
// nothing to give back, so a record from an earlier installation must not survive it.
enum class FormerClassRecord { Write, Keep, Delete };

FormerClassRecord RecordFor(const std::u16string &formerClass) {
    if (formerClass.empty()) return FormerClassRecord::Delete;
    return IsTableClass(formerClass) ? FormerClassRecord::Keep : FormerClassRecord::Write;
}

// Writes, keeps or deletes the record `recordName` of the player's class as RecordFor says.
void UpdateRecord(const RegistryOperations &registry, RegistryKey classKey, const char16_t *recordName,
                  const std::u16string &formerClass) {
    switch (RecordFor(formerClass)) {
    case FormerClassRecord::Write: SetString(registry, classKey, recordName, formerClass.c_str()); break;
    case FormerClassRecord::Keep: break;
    case FormerClassRecord::Delete: registry.deleteValue(registry.context, classKey, recordName); break;
    }
}

// True when the extension key holds nothing but its default value, "Content Type" and
// "PerceivedType": all of it the player's doing or the class it named.
bool HoldsOnlyTypeValues(const RegistryOperations &registry, RegistryKey extension) {
    KeySizes sizes;
    if (!registry.querySizes(registry.context, extension, &sizes)) return false;
    if (sizes.subkeys != 0) return false;
    std::vector<char16_t> name(size_t{sizes.longestValueName} + 1);
    for (uint32_t index = 0; index < sizes.values; ++index) {
        uint32_t length = 0;
        if (registry.enumerateValue(registry.context, extension, index, name, &length, nullptr, {}, nullptr) !=
            Enumerated::Item)
            return false;
        std::u16string_view valueName(name.data(), length);
        if (!valueName.empty() && !EqualsIgnoringAsciiCase(valueName, kContentType) &&
            !EqualsIgnoringAsciiCase(valueName, kPerceivedType))
            return false;
    }
    return true;
}

// An extension without a recorded former class: the key goes when nothing else lives in
// it; otherwise it keeps its other values and subkeys and loses only its default value.
void ForgetExtension(const RegistryOperations &registry, unique_table_key &extension, const char16_t *name) {
    if (HoldsOnlyTypeValues(registry, extension.key())) {
        extension.reset();
        registry.deleteTree(registry.context, ClassesRoot(registry), name);
    } else {
        registry.deleteValue(registry.context, extension.key(), nullptr);
    }
}

// True while the extension still names the player's class: only then is it given back.
bool NamesPlayerClassNow(const RegistryOperations &registry, RegistryKey extension) {
    std::u16string current;
    ReadString(registry, extension, nullptr, current);
    return NamesPlayerClass(current);
}

// Points the extension at its former class, or forgets it when none was recorded.
void GiveBackExtension(const RegistryOperations &registry, unique_table_key &extension, const char16_t *name,
                       const std::u16string &formerClass) {
    if (!formerClass.empty()) SetString(registry, extension.key(), nullptr, formerClass.c_str());
    else ForgetExtension(registry, extension, name);
}

void RegisterSecondExtension(const RegistryOperations &registry, RegistryKey classKey, const FileTypeRow &row) {
    unique_table_key second = CreateKey(registry, ClassesRoot(registry), row.secondExtension, KeyAccess::ReadWrite);
    if (!second) return;
    std::u16string formerClass;
    const StoredString read = ReadString(registry, second.key(), nullptr, formerClass);
    if (read == StoredString::Unreadable) return; // could not be given back: left alone
    UpdateRecord(registry, classKey, kFormerSecondClass, formerClass);
    SetString(registry, second.key(), nullptr, row.className);
    WriteExtensionValues(registry, second.key(), row);
}

// The table's verb values as one registration expands them: each distinct value once, since
// on the device a folder lookup reads the registry or asks the shell, and the vx7 command
// alone serves eighteen verbs.
class ExpandedVerbValues {
public:
    explicit ExpandedVerbValues(FolderLookup folderOf) : folderOf_(folderOf) {}
    // Values are the table's constants, known by their address (one spelt alike at another
    // address is merely expanded again). The text stays valid until the registration ends.
    const std::u16string &Of(const char16_t *value) {
        for (size_t i = 0; i < count_; ++i)
            if (entries_[i].value == value) return entries_[i].expanded;
        Entry &entry = entries_[count_];
        entry.expanded = ExpandFolderPlaceholderWith(value, folderOf_);
        entry.value = value;
        ++count_; // only once expanded: a failed expansion leaves no entry behind
        return entry.expanded;
    }

private:
    struct Entry {
        const char16_t *value;
        std::u16string expanded;
    };
    FolderLookup folderOf_;
    std::array<Entry, 3 * FileTypeTable.size()> entries_{}; // room for every verb of the table
    size_t count_ = 0;
};

void SetVerbValue(const RegistryOperations &registry, RegistryKey shell, const VerbEntry &verb,
                  ExpandedVerbValues &values) {
    if (!verb.verb) return;
    const std::u16string &expanded = values.Of(verb.value);
    unique_table_key verbKey = CreateKey(registry, shell, verb.verb, KeyAccess::ReadWrite);
    if (!verbKey) return;
    unique_table_key subkey = CreateKey(registry, verbKey.key(), verb.subkey, KeyAccess::ReadWrite);
    if (subkey) SetString(registry, subkey.key(), nullptr, expanded.c_str());
}

void RegisterFileType(const RegistryOperations &registry, const FileTypeRow &row, ExpandedVerbValues &values) {
    const RegistryKey classesRoot = ClassesRoot(registry);
    unique_table_key extension = CreateKey(registry, classesRoot, row.extension, KeyAccess::ReadWrite);
    if (!extension) return;
    std::u16string formerClass;
    // A former class that cannot be read in full could not be given back: the type stays
    // with it, untouched.
    if (ReadString(registry, extension.key(), nullptr, formerClass) == StoredString::Unreadable) return;
    WriteExtensionValues(registry, extension.key(), row);

    unique_table_key classKey = CreateKey(registry, classesRoot, row.className, KeyAccess::ReadWrite);
    if (!classKey) return;
    SetString(registry, classKey.key(), nullptr, row.description);
    registry.setNumber(registry.context, classKey.key(), u"EditFlags", row.editFlags);
    if (unique_table_key shell = CreateKey(registry, classKey.key(), u"Shell", KeyAccess::ReadWrite)) {
        for (const VerbEntry &verb : row.verbs) SetVerbValue(registry, shell.key(), verb, values);
    }

    if (RecordFor(formerClass) == FormerClassRecord::Write) {
        if (unique_table_key former = OpenKey(registry, classesRoot, formerClass.c_str(), KeyAccess::Read)) {
            CopyRegistryKey(registry, former.key(), u"DefaultIcon", classKey.key(), u"DefaultIcon");
            CopyRegistryKey(registry, former.key(), u"shellex", classKey.key(), u"shellex");
        }
    }
    UpdateRecord(registry, classKey.key(), kFormerClass, formerClass);
    // Only now does the extension point at the player's class.
    SetString(registry, extension.key(), nullptr, row.className);
    if (row.secondExtension) RegisterSecondExtension(registry, classKey.key(), row);
}

void RestoreFileType(const RegistryOperations &registry, const FileTypeRow &row) {
    const RegistryKey classesRoot = ClassesRoot(registry);
    // Opened, not created: a type that was never registered gets no key.
    unique_table_key extension = OpenKey(registry, classesRoot, row.extension, KeyAccess::ReadWrite);
    if (!extension || !NamesPlayerClassNow(registry, extension.key())) return; // another program's now

    std::u16string formerClass, formerSecondClass;
    {
        unique_table_key classKey = CreateKey(registry, classesRoot, row.className, KeyAccess::ReadWrite);
        if (!classKey) return;
        ReadString(registry, classKey.key(), kFormerClass, formerClass);
        ReadString(registry, classKey.key(), kFormerSecondClass, formerSecondClass);
    }
    GiveBackExtension(registry, extension, row.extension, formerClass);
    if (row.secondExtension) {
        unique_table_key second = OpenKey(registry, classesRoot, row.secondExtension, KeyAccess::ReadWrite);
        if (second && NamesPlayerClassNow(registry, second.key()))
            GiveBackExtension(registry, second, row.secondExtension, formerSecondClass);
    }
    registry.deleteTree(registry.context, classesRoot, row.className);
}

} // namespace

std::u16string InstallFolder(const RegistryOperations &registry) {
    unique_table_key product = OpenKey(registry, registry.root(registry.context, RootKey::LocalMachine),
                                       contract::kProductKey, KeyAccess::Read);
    std::u16string path;
    if (!product || ReadString(registry, product.key(), contract::kInstallDirValue, path) != StoredString::Read)
        return {};
    for (char16_t &c : path)
        if (c == u'/') c = u'\\';
    return path;
}

void RegisterAllFileTypes(const RegistryOperations &registry, FolderLookup folderOf) noexcept {
    ExpandedVerbValues values(folderOf);
    for (const FileTypeRow &row : FileTypeTable) Quietly([&] { RegisterFileType(registry, row, values); });
}

void RestoreAllFileTypes(const RegistryOperations &registry) noexcept {
    for (const FileTypeRow &row : FileTypeTable) Quietly([&] { RestoreFileType(registry, row); });
}
