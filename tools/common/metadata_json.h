// The members of a tool's document for what a player shows about a file: "tags" (an object of
// name to text), "chapters" (a list of start, end and title; milliseconds) and "pictures" (a
// list of MIME type, size and file offset), in the order the reader gives them.
#pragma once

#include "json_writer.h"
#include "mediametadata.h"

void PrintMetadataMembers(JsonWriter &json, const MediaMetadata &metadata);
