/*
 * Each section is written straight from the metadata's counted arrays into an object that the
 * caller has already opened and closes afterwards, so a count of zero still gives its key with an
 * empty container.
 */
#include "metadata_json.h"

void PrintMetadataMembers(JsonWriter &json, const MediaMetadata &metadata) {
    json.key("tags");
    json.beginObject();
    for (uint32_t i = 0; i < metadata.tagCount; ++i) {
        // Tag names come from the file and need the escaping of textKey(), which key() does not
        // do. Equal names are not merged: each gives a member of its own.
        json.textKey(metadata.tags[i].name);
        json.string(metadata.tags[i].value);
    }
    json.endObject();
    json.key("chapters");
    json.beginArray();
    for (uint32_t i = 0; i < metadata.chapterCount; ++i) {
        const MediaChapter &chapter = metadata.chapters[i];
        json.beginObject();
        json.member("start", chapter.start);
        json.member("end", chapter.end);
        json.memberString("title", chapter.title);
        json.endObject();
    }
    json.endArray();
    json.key("pictures");
    json.beginArray();
    for (uint32_t i = 0; i < metadata.pictureCount; ++i) {
        const MediaPicture &picture = metadata.pictures[i];
        json.beginObject();
        json.memberString("mime", picture.mime);
        json.member("size", picture.size);
        json.member("offset", picture.offset);
        json.endObject();
    }
    json.endArray();
}
