// Copying a key with all its values and subkeys through a registry table: the former
// class's "DefaultIcon" and "shellex" go to the player's class this way.
#pragma once

#include "registry_operations.h"

// Names, key class strings and value names of more than 260 characters, or value data of
// more than 4096 bytes, are never cut: such a value or subkey is skipped (an over-long class
// string is dropped) and the copy goes on. A failed enumeration ends the copy with false.
bool CopyRegistryKey(const RegistryOperations &registry, RegistryKey sourceParent, const char16_t *sourceName,
                     RegistryKey targetParent, const char16_t *targetName);
