/* QuickTime/MP4 movie parser: builds a model of a movie's tracks, media, sample tables
 * and sample descriptions through the caller's ReadProc, AllocProc and FreeProc.
 * Every value in the model is in native byte order, four-character codes included
 * ('moov' is 0x6D6F6F76). The movie owns everything reachable from it. */
#ifndef VX7_MOVIE_H
#define VX7_MOVIE_H

#include <stdint.h>

#include "mediacallbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Movie Movie;
typedef struct MovieTrack MovieTrack;
typedef struct MovieMedia MovieMedia;
typedef struct MovieSampleDescription MovieSampleDescription;
typedef struct MovieDataReference MovieDataReference;
typedef struct MovieReferenceEntry MovieReferenceEntry;
typedef struct MovieUserData MovieUserData;

/* One edit-list entry as the 32-bit fields hold it: a value that does not fit (from a
 * version-1 'elst') reads 0xFFFFFFFF, as does an empty edit's media time -1. */
typedef struct MovieEdit {
    uint32_t segmentDuration;
    uint32_t mediaTime;
    uint32_t mediaRate;
} MovieEdit;

/* One edit-list entry with its full values, whatever the 'elst' version. */
typedef struct MovieEdit64 {
    uint64_t segmentDuration; /* in movie time-scale units */
    int64_t mediaTime;        /* in media time-scale units; -1 for an empty edit */
    uint32_t mediaRate;       /* 16.16 */
    uint32_t reserved;
} MovieEdit64;

/* A track's defaults for its fragments' samples, from its 'trex' in 'mvex'. */
typedef struct MovieTrackExtends {
    uint32_t sampleDescriptionIndex;
    uint32_t sampleDuration;
    uint32_t sampleSize;
    uint32_t sampleFlags;
} MovieTrackExtends;

/* One time-to-sample ('stts') entry. */
typedef struct MovieTimeToSample {
    uint32_t sampleCount;
    uint32_t sampleDuration;
} MovieTimeToSample;

/* One sample-to-chunk ('stsc') entry. */
typedef struct MovieSampleToChunk {
    uint32_t firstChunk;
    uint32_t samplesPerChunk;
    uint32_t sampleDescriptionIndex;
} MovieSampleToChunk;

/* One composition-offset ('ctts') entry. */
typedef struct MovieCompositionOffset {
    uint32_t sampleCount;
    uint32_t compositionOffset;
} MovieCompositionOffset;

struct Movie {
    uint32_t duration; /* in timeScale units */
    uint32_t timeScale;
    MovieTrack *tracks;
    MovieUserData *userData;
    uint32_t majorBrand;
    uint32_t compatibleBrandCount;
    uint32_t *compatibleBrands;
    void *profile; /* 'prfl' payload as in the file; length not kept */
    AllocProc allocProc;
    FreeProc freeProc;
    void *allocRefcon;
    MovieReferenceEntry *references;
    ReadProc readProc;
    void *readRefcon;
    MovieTrack *currentTrack; /* parse cursors, only meaningful inside MovieNew */
    MovieMedia *currentMedia;
    uint8_t done;
    uint8_t lean;
    MovieReferenceEntry *currentReference;
    /* Appended fields. The 32-bit duration above holds 0xFFFFFFFF where the value does
     * not fit in it; these hold every value whole. */
    uint64_t duration64;       /* in timeScale units */
    uint64_t movieEnd;         /* file offset just past the first 'moov' */
    uint64_t fragmentDuration; /* 'mehd' fragment duration, in timeScale units; 0 when absent */
    uint8_t fragmented;        /* 1 when 'moov' holds an 'mvex': fragments may follow it */
    /* Appended field: what MovieOpen left out of a damaged file, kMovieDamage... bits (every
     * track's bits included); 0 for a whole file and always from MovieNew. */
    uint32_t damage;
};

struct MovieTrack {
    MovieTrack *next;
    Movie *movie;
    uint32_t duration; /* in movie time-scale units */
    uint32_t trackID;
    int16_t width; /* integer part of the 16.16 width */
    int16_t height;
    int16_t volume; /* 8.8 fixed point */
    uint8_t enabled;
    MovieMedia *media;
    MovieUserData *userData;
    int32_t matrix[9];  /* a b u c d v x y w; u v w 2.30, the others 16.16 */
    uint32_t editCount; /* a 16-bit count */
    MovieEdit *edits;
    uint32_t trackReferenceSize;
    uint8_t *trackReferences; /* 'tref' payload as in the file */
    /* Appended fields. */
    uint64_t duration64;          /* in movie time-scale units */
    MovieEdit64 *edits64;         /* editCount entries with their full values; owned */
    MovieTrackExtends extends;    /* the track's 'trex' defaults when hasExtends is 1 */
    uint8_t hasExtends;
    /* Appended field: kMovieDamage... bits of this track (tables, description); 0 when whole. */
    uint32_t damage;
};

struct MovieMedia {
    MovieTrack *track;
    uint32_t duration; /* in media time-scale units */
    uint32_t timeScale;
    uint32_t handlerType; /* 'vide', 'soun', ... */
    MovieSampleDescription *sampleDescriptions;
    MovieDataReference *dataReferences;
    uint32_t *chunkOffsets;
    uint64_t *chunkOffsets64;
    uint32_t chunkCount; /* entries of whichever chunk-offset table came last; with
                                       both tables present the other one's length is unknown */
    uint32_t *sampleSizes;
    uint32_t sampleSizeCount;
    uint32_t sampleCount;
    uint32_t *syncSamples;
    uint32_t syncSampleCount;
    MovieSampleToChunk *sampleToChunk;
    uint32_t sampleToChunkCount;
    MovieTimeToSample *timeToSample;
    uint32_t timeToSampleCount;
    MovieCompositionOffset *compositionOffsets;
    uint32_t compositionOffsetCount;
    /* Appended field. */
    uint64_t duration64; /* in media time-scale units */
};

/* Common start of every converted sample-description entry. The entry (its own size
 * and type included) follows the node's link; MovieSampleDescriptionEntryOf gives it. */
typedef struct MovieSampleDescriptionEntry {
    uint32_t size;       /* bytes of the entry */
    uint32_t dataFormat; /* 'mp4a', 'avc1', ... */
    uint32_t reserved1;
    uint16_t reserved2;
    uint16_t dataReferenceIndex;
} MovieSampleDescriptionEntry;

/* A converted entry of a 'vide' media. Extension atoms follow at offset 86. */
typedef struct MovieVideoDescription {
    MovieSampleDescriptionEntry header;
    uint16_t version;
    uint16_t revisionLevel;
    uint32_t vendor;
    uint32_t temporalQuality;
    uint32_t spatialQuality;
    uint16_t width;
    uint16_t height;
    uint32_t horizontalResolution; /* 16.16 */
    uint32_t verticalResolution;   /* 16.16 */
    uint32_t dataSize;
    uint16_t frameCount;
    uint8_t compressorName[32]; /* as in the file */
    uint16_t depth;
    uint16_t colorTableID;
} MovieVideoDescription;

/* A converted entry of a 'soun' media. The last four fields exist only when version
 * is not 0; extension atoms follow at 36 (version 0) or 52. */
typedef struct MovieSoundDescription {
    MovieSampleDescriptionEntry header;
    uint16_t version;
    uint16_t revisionLevel;
    uint32_t vendor;
    uint16_t numberOfChannels;
    uint16_t sampleSize;
    uint16_t compressionID;
    uint16_t packetSize;
    uint32_t sampleRate; /* 16.16 */
    uint32_t samplesPerPacket;
    uint32_t bytesPerPacket;
    uint32_t bytesPerFrame;
    uint32_t bytesPerSample;
} MovieSoundDescription;

/* Node of a media's description list: the link, then the entry, then 4 zero bytes.
 * The node is never shorter than a video description, so the typed records above can be
 * read whatever the entry's own size; bytes past the entry read as 0. */
struct MovieSampleDescription {
    MovieSampleDescription *next;
};

/* Node of a media's data-reference list; `size` bytes of entry data follow it. */
struct MovieDataReference {
    MovieDataReference *next;
    uint32_t flags;
    uint32_t type;
    uint32_t size;
};

struct MovieReferenceEntry {
    MovieReferenceEntry *next;
    uint8_t *url; /* reference data as in the file */
    uint32_t urlSize;
    uint32_t dataRate;
    uint8_t mobile;
};

/* Copy of a 'udta' payload: `size` bytes of atom data follow the record, then at least
 * 4 zero bytes. */
struct MovieUserData {
    Movie *owner;
    uint32_t size;
    uint32_t reserved[2];
};

/* A handler gets the movie, the file offset of an atom's payload and its size. */
typedef int (*MovieAtomProc)(Movie *movie, uint64_t payloadOffset, int64_t payloadSize);

/* One row of a dispatch table: type 0xFFFFFFFF matches any atom, type 0 ends the table. */
typedef struct MovieAtomHandler {
    uint32_t type;
    MovieAtomProc handler;
} MovieAtomHandler;

/* Bits of `damage`: what a tolerant MovieOpen left out. */
enum {
    kMovieDamageTables = 1,      /* a track's sample tables are malformed: the track has no samples */
    kMovieDamageDescription = 2, /* a track's sample descriptions are malformed: those after the fault
                                    are left out, and the track has no samples */
    kMovieDamageCutShort = 4,    /* the input ends inside 'moov': the track it cuts is left out,
                                    and so is all that follows */
    kMovieDamageUserData = 8,    /* user data malformed: the items from the fault on are left out */
    kMovieDamageMovie = 16       /* an atom of 'moov' outside the tracks is malformed: what follows
                                    it in 'moov' is left out */
};

/* Flags of MovieOpenOptions. */
enum {
    kMovieOpenLean = 1,    /* as MovieNew's lean */
    kMovieOpenTolerant = 2 /* read what can be read of a damaged file (see MovieOpen) */
};

/* Options of MovieOpen. `size` is sizeof (MovieOpenOptions) as the caller knows it, so that
 * the record can grow at its end; `inputSize` is the input's length in bytes, 0 when unknown. */
typedef struct MovieOpenOptions {
    uint32_t size;
    uint32_t flags;
    uint64_t inputSize;
} MovieOpenOptions;

/* Parses the movie; 0 and the movie, or a negative code and no movie.
 * Memory: no block asked of allocProc is larger than the bytes the input still holds for it
 * plus 64 KiB (a block above 64 KiB is asked for only once the last byte it copies has been
 * read), and the blocks held at once stay within 8 bytes per input byte plus 1 MiB. Atoms
 * nest at most 24 deep. */
VX7MEDIA_API int MovieNew(Movie **movie, uint8_t lean, ReadProc readProc, void *readRefcon, AllocProc allocProc,
                          FreeProc freeProc, void *allocRefcon);

/* Parses the movie as MovieNew does, with options (NULL: none). With the input's size known,
 * an atom past the input is cut short rather than read, a size of 0 runs to the end of the
 * input, and no block is larger than what the input holds for it. Tables are read by their
 * entry counts (a count past its atom is malformed; payload past the count is ignored) and
 * 'stz2' (compact sample sizes of 4, 8 or 16 bits) fills the sample sizes. A 'meta' written
 * without version and flags (QuickTime) is read as such.
 * With kMovieOpenTolerant a damaged file gives what could be read, and `damage` says what was
 * left out: a track whose tables or descriptions are malformed is kept without samples; a
 * 'moov' cut short by the input's end (inputSize known) keeps the whole tracks, the tags and
 * the chapters before the cut; malformed user data keeps the items before the fault. The
 * result is then 0 once 'moov' was reached. A failure of readProc or allocProc is never taken
 * for damage: it is returned unchanged, whatever its value, and no movie is made. Without
 * inputSize a read past the input's end is such a failure. */
VX7MEDIA_API int MovieOpen(Movie **movie, const MovieOpenOptions *options, ReadProc readProc, void *readRefcon,
                           AllocProc allocProc, FreeProc freeProc, void *allocRefcon);

/* Releases the movie and everything it owns; NULL is accepted. */
VX7MEDIA_API void MovieDispose(Movie *movie);

/* The track's index-th converted sample description (from 1), or NULL. */
VX7MEDIA_API const MovieSampleDescriptionEntry *MovieTrackGetSampleDescription(const MovieTrack *track, int32_t index);

/* The payload of a sound description's 'esds' atom (direct child or inside 'wave') and
 * its size, or NULL with size 0. */
VX7MEDIA_API const uint8_t *MovieSampleDescriptionFindEsds(const MovieSampleDescriptionEntry *entry, uint32_t *size);

/* Decodes the object type, sampling rate and channel configuration of an 'esds'
 * payload; 1 when decoded, 0 otherwise (objectType may already have been set). */
VX7MEDIA_API int MovieParseEsdsAudioConfig(const uint8_t *data, uint32_t size, int8_t *objectType, int32_t *sampleRate,
                                           int32_t *channels);

/* Bytes that follow the fixed records. */
static inline const MovieSampleDescriptionEntry *MovieSampleDescriptionEntryOf(const MovieSampleDescription *node) {
    return (const MovieSampleDescriptionEntry *)(const void *)(node + 1);
}
static inline const uint8_t *MovieDataReferenceData(const MovieDataReference *reference) {
    return (const uint8_t *)(const void *)(reference + 1);
}
static inline const uint8_t *MovieUserDataBytes(const MovieUserData *userData) {
    return (const uint8_t *)(const void *)(userData + 1);
}

#ifdef __cplusplus
}
#endif

#endif /* VX7_MOVIE_H */
