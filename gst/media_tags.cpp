/*
 * Turns the metadata the library reads from a file into GStreamer's own forms: a global tag list
 * and a table of contents. The two public functions are independent of each other, and each
 * returns NULL when it has nothing to give, else an object the caller owns. Values that cannot be
 * parsed, read or shown as text are left out one by one, so a bad entry does not cost the others.
 */
#include "media_tags.h"

#include <gst/tag/tag.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "pull_source.h"

namespace vx7gst {

namespace {

// The library's common names and the tags GStreamer gives them.
struct StringTag {
    std::string_view name;
    const char *tag;
};
// Only tags that hold a string belong here. Track, disc and date need other types and are caught
// before this table is searched.
constexpr StringTag kStringTags[] = {
    {"title", GST_TAG_TITLE},       {"artist", GST_TAG_ARTIST},
    {"album", GST_TAG_ALBUM},       {"album_artist", GST_TAG_ALBUM_ARTIST},
    {"genre", GST_TAG_GENRE},       {"comment", GST_TAG_COMMENT},
    {"composer", GST_TAG_COMPOSER}, {"copyright", GST_TAG_COPYRIGHT},
    {"encoder", GST_TAG_ENCODER},   {"description", GST_TAG_DESCRIPTION},
    {"lyrics", GST_TAG_LYRICS},
};

// "3/12" or "3": the number and, when given, the count.
void AddNumberPair(GstTagList *list, const char *value, const char *numberTag, const char *countTag) {
    char *end = nullptr;
    // "3/12" gives 3 and 12, and "3/" or "3/x" just 3. "/12" and "0/12" add nothing, since a count
    // without a positive number is not used.
    const long number = std::strtol(value, &end, 10);
    if (end == value || number <= 0) return;
    gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, numberTag, guint(number), nullptr);
    if (*end == '/') {
        const char *count = end + 1;
        const long total = std::strtol(count, &end, 10);
        if (end != count && total > 0) gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, countTag, guint(total), nullptr);
    }
}

// Both forms GStreamer has: the date and time as given, and the calendar date (a year
// alone as its first day), which most players show.
void AddDate(GstTagList *list, const char *value) {
    GstDateTime *date = gst_date_time_new_from_iso8601_string(value);
    if (!date) return;
    gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, date, nullptr);
    if (gst_date_time_has_year(date)) {
        // "2004" becomes 1 January 2004 and "2004-05" becomes 1 May 2004. The list copies the
        // values it is given, so both dates are released here.
        const int month = gst_date_time_has_month(date) ? gst_date_time_get_month(date) : 1;
        const int day = gst_date_time_has_day(date) ? gst_date_time_get_day(date) : 1;
        GDate *calendar = g_date_new_dmy(GDateDay(day), GDateMonth(month), GDateYear(gst_date_time_get_year(date)));
        gst_tag_list_add(list, GST_TAG_MERGE_REPLACE, GST_TAG_DATE, calendar, nullptr);
        g_date_free(calendar);
    }
    gst_date_time_unref(date);
}

void AddPicture(GstTagList *list, const MediaPicture &picture, PullSource *source) {
    if (picture.size == 0) return;
    // The size comes from the metadata, so the allocation may fail without aborting the program;
    // the picture is then skipped.
    guint8 *bytes = static_cast<guint8 *>(g_try_malloc(picture.size));
    if (!bytes) return;
    // The metadata holds only the picture's offset and size, so the bytes are read from the input
    // here. Data whose image type is not recognised gives no sample. Appending keeps several
    // pictures side by side.
    if (PullRead(source, bytes, picture.offset, picture.size) == 0) {
        if (GstSample *image =
                gst_tag_image_data_to_image_sample(bytes, picture.size, GST_TAG_IMAGE_TYPE_FRONT_COVER)) {
            gst_tag_list_add(list, GST_TAG_MERGE_APPEND, GST_TAG_IMAGE, image, nullptr);
            gst_sample_unref(image);
        }
    }
    g_free(bytes);
}

} // namespace

GstTagList *TagListFromMetadata(const MediaMetadata *metadata, PullSource *source) {
    GstTagList *list = gst_tag_list_new_empty();
    for (uint32_t i = 0; i < metadata->tagCount; ++i) {
        const MediaTag &tag = metadata->tags[i];
        // Names as the readers give them, whatever their case (an ASF file's own
        // descriptors may say "Title" or "Comment").
        const std::string_view name = tag.name;
        // Comparing lengths first keeps "art" from matching "artist". The comparison ignores case
        // for ASCII letters only, whatever the locale.
        auto is = [&](std::string_view known) {
            return name.size() == known.size() && g_ascii_strncasecmp(name.data(), known.data(), name.size()) == 0;
        };
        if (is("track")) {
            AddNumberPair(list, tag.value, GST_TAG_TRACK_NUMBER, GST_TAG_TRACK_COUNT);
        } else if (is("disc")) {
            AddNumberPair(list, tag.value, GST_TAG_ALBUM_VOLUME_NUMBER, GST_TAG_ALBUM_VOLUME_COUNT);
        } else if (is("date")) {
            AddDate(list, tag.value);
        } else {
            // Strings are appended, so two "artist" entries both stay, while a repeated track,
            // disc or date replaces the one before. GStreamer requires tag strings to be UTF-8,
            // hence the check.
            for (const StringTag &known : kStringTags)
                if (is(known.name) && g_utf8_validate(tag.value, -1, nullptr))
                    gst_tag_list_add(list, GST_TAG_MERGE_APPEND, known.tag, tag.value, nullptr);
        }
    }
    for (uint32_t i = 0; i < metadata->pictureCount; ++i) AddPicture(list, metadata->pictures[i], source);
    // NULL tells the caller that there was nothing to use, so it need not inspect an empty list.
    if (gst_tag_list_is_empty(list)) {
        gst_tag_list_unref(list);
        return nullptr;
    }
    gst_tag_list_set_scope(list, GST_TAG_SCOPE_GLOBAL);
    return list;
}

GstToc *TocFromMetadata(const MediaMetadata *metadata) {
    if (metadata->chapterCount == 0) return nullptr;
    // Chapters in time order, as players list them (a file may store them otherwise).
    std::vector<const MediaChapter *> chapters;
    // Sorting pointers leaves the metadata as it is; they are used only within this call. Chapters
    // with the same start keep their order in the file.
    for (uint32_t i = 0; i < metadata->chapterCount; ++i) chapters.push_back(&metadata->chapters[i]);
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const MediaChapter *a, const MediaChapter *b) { return a->start < b->start; });
    GstToc *toc = gst_toc_new(GST_TOC_SCOPE_GLOBAL);
    // Chapters hang below one edition, as GStreamer's own demuxers give them.
    GstTocEntry *edition = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_EDITION, "edition");
    gint64 editionStart = -1, editionStop = -1;
    for (size_t i = 0; i < chapters.size(); ++i) {
        const MediaChapter &chapter = *chapters[i];
        // Numbered by place in time order, from 1, not by place in the file.
        gchar *id = g_strdup_printf("chapter.%zu", i + 1);
        GstTocEntry *entry = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_CHAPTER, id);
        g_free(id);
        // Chapter times are in milliseconds: 90,500 becomes 90,500,000,000 ns, or 90.5 s.
        const gint64 start = chapter.start * GST_MSECOND;
        const gint64 stop = chapter.end * GST_MSECOND;
        gst_toc_entry_set_start_stop_times(entry, start, stop);
        // After the sort the first chapter has the earliest start, but the last need not have the
        // latest end: chapters of 0 to 60 s and 10 to 50 s give an edition of 0 to 60 s.
        if (editionStart < 0) editionStart = start;
        editionStop = std::max(editionStop, stop);
        if (chapter.title && *chapter.title && g_utf8_validate(chapter.title, -1, nullptr)) {
            GstTagList *tags = gst_tag_list_new(GST_TAG_TITLE, chapter.title, nullptr);
            gst_toc_entry_set_tags(entry, tags);
        }
        // The edition takes the entry over, as the entry did its tags, so neither is released
        // here.
        gst_toc_entry_append_sub_entry(edition, entry);
    }
    gst_toc_entry_set_start_stop_times(edition, editionStart, editionStop);
    gst_toc_append_entry(toc, edition);
    return toc;
}

} // namespace vx7gst
