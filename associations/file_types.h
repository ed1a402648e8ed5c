// Taking the nine file types over and giving them back, through a registry table. What
// restoration needs later is recorded in the registry: the former classes as "QuilloPrev"
// and "QuilloPrev2". Every operation is silent; failures skip what depends on them.
#pragma once

#include <string>

#include "file_type_table.h"
#include "folder_placeholder.h"
#include "registry_operations.h"

// No exception leaves an entry point, and none leaves one row of the table for the next.
template <typename Step>
void Quietly(Step step) noexcept {
    try {
        step();
    } catch (...) {}
}

// Each row is registered or restored whatever became of the rows before it (an exhausted
// heap included). `folderOf` gives the folders of the verbs' placeholders.
void RegisterAllFileTypes(const RegistryOperations &registry, FolderLookup folderOf) noexcept;
void RestoreAllFileTypes(const RegistryOperations &registry) noexcept;

// The install directory as the commands name it: "InstallDir" of the product key, read in
// at most 256 characters, forward slashes turned into backslashes. Empty when it cannot be
// read.
std::u16string InstallFolder(const RegistryOperations &registry);
