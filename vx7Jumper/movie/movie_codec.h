/* What a movie's sample descriptions say about decoding them: the codec configuration
 * record of an entry with its codecs string (RFC 6381 and each codec's ISO binding:
 * "avc1.64001f", "mp4a.40.2"), the protection of a protected entry ('encv', 'enca' with
 * 'sinf'), the movie's protection-system boxes ('pssh') and each encrypted sample's IV
 * and subsample map. Every record starts with `size`, which the caller sets to the size
 * of the record it passes (sizeof); a call fills no more than that, so records may grow
 * at their end. Nothing here allocates. */
#ifndef VX7_MOVIE_CODEC_H
#define VX7_MOVIE_CODEC_H

#include <stdint.h>

#include "mediacallbacks.h"
#include "movie.h"
#include "movie_samples.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The results of this header's functions beside 0 and -1 (kMovieNotProtected,
 * kMovieNoCodecConfiguration, kMovieEndOfProtectionSystems, kMovieSampleNotEncrypted) are
 * declared with the library's other codes in mediacallbacks.h. */

enum { kMovieCodecStringSize = 64 };

/* A sample entry's codec, from its configuration record. Numbers are the record's own;
 * -1 (profile, level, tier, chroma) or 0 (the others) where it states none. */
typedef struct MovieCodec {
    uint32_t size;       /* set by the caller */
    uint32_t format;     /* 'avc1', 'mp4a', ...: a protected entry's original format */
    uint32_t configType; /* the record's atom: 'avcC', 'hvcC', 'av1C', 'vpcC', 'esds', 'dOps', 'dfLa', 'dac3', 'dec3' */
    uint32_t configSize; /* bytes of the record: the atom's payload; for 'esds' its decoder-specific
                               information (0 when the descriptor has none) */
    uint64_t configOffset;              /* where those bytes lie in the input */
    char string[kMovieCodecStringSize]; /* the codecs parameter, NUL-terminated */
    int32_t profile;                    /* AVC/HEVC profile_idc, AV1 seq_profile, VP profile, AAC audio object type,
                               MPEG-4 Visual profile_and_level_indication */
    int32_t level;                      /* AVC/HEVC level_idc, AV1 seq_level_idx, VP level */
    int32_t tier;                       /* HEVC general_tier_flag, AV1 seq_tier */
    int32_t chroma;                     /* as chroma_format_idc: 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4 */
    uint32_t bitDepth;                  /* luma bits; FLAC bits per sample */
    uint32_t width;                     /* pixels, where the record states them */
    uint32_t height;
    uint32_t sampleRate; /* Hz */
    uint32_t channels;
    uint8_t objectType; /* 'esds': objectTypeIndication */
    uint8_t reserved[3];
} MovieCodec;

/** Decodes the codec configuration record of a sample description: its codecs string
 * (RFC 6381 and the codec's ISO binding), profile, level, bit depth, chroma and what the
 * record states of size, rate and channels, and where the record's bytes lie in the input
 * (to set a decoder up from them). A protected entry gives its original format's codec.
 *
 * @param entry  an entry that MovieTrackGetSampleDescription gives; must not be NULL.
 * @param codec  receives the codec, filled as far as its `size` (set by the caller to
 *     sizeof (MovieCodec)) reaches; must not be NULL.
 * @return 0 and the codec; kMovieNoCodecConfiguration (-4161) when the entry has no record
 *     read here (the codec's format is still filled in); -1 for a malformed record or a
 *     `size` below 8.
 * @ownership nothing is allocated; the entry stays the movie's.
 * @threads any thread, while the movie lives.
 * @example
 *     MovieCodec codec = {sizeof codec};
 *     if (MovieSampleDescriptionGetCodec(MovieTrackGetSampleDescription(track, 1), &codec) == 0)
 *         printf("codecs=\"%s\"\n", codec.string);
 */
VX7MEDIA_API int MovieSampleDescriptionGetCodec(const MovieSampleDescriptionEntry *entry, MovieCodec *codec);

/* A protected entry's scheme, from its 'sinf': 'frma', 'schm' and the 'tenc' in 'schi'. */
typedef struct MovieProtection {
    uint32_t size;            /* set by the caller */
    uint32_t protectedFormat; /* the entry's own format: 'encv', 'enca', ... */
    uint32_t originalFormat;  /* 'frma' */
    uint32_t schemeType;      /* 'schm': 'cenc', 'cbc1', 'cens', 'cbcs'; 0 without 'schm' */
    uint32_t schemeVersion;
    uint8_t hasTrackEncryption; /* 1 when a 'tenc' was read: the fields below are its */
    uint8_t trackEncryptionVersion;
    uint8_t isProtected;     /* default_isProtected */
    uint8_t perSampleIVSize; /* 0, 8 or 16; 0: every sample uses the constant IV */
    uint8_t cryptByteBlock;  /* the pattern (version 1); 0 and 0: none */
    uint8_t skipByteBlock;
    uint8_t constantIVSize; /* 0 when there is none */
    uint8_t reserved;
    uint8_t defaultKID[16];
    uint8_t constantIV[16];
} MovieProtection;

/** Reads the protection of a protected sample description ('encv', 'enca', ... with
 * 'sinf'): its original format ('frma'), scheme type and version ('schm') and, from 'tenc',
 * the default key ID, the per-sample IV size, the constant IV and the crypt/skip pattern.
 *
 * @param entry  an entry that MovieTrackGetSampleDescription gives; must not be NULL.
 * @param protection  receives the protection, filled as far as its `size` (set by the
 *     caller) reaches; must not be NULL.
 * @return 0 and the protection; kMovieNotProtected (-4160) for an entry without 'sinf' that
 *     is not 'encv'/'enca'; -1 for a malformed one (no 'sinf' or 'frma', a 'tenc' cut short).
 * @ownership nothing is allocated; the entry stays the movie's.
 * @threads any thread, while the movie lives.
 * @example
 *     MovieProtection protection = {sizeof protection};
 *     if (MovieSampleDescriptionGetProtection(entry, &protection) == 0)
 *         printf("protected, scheme %08x\n", protection.schemeType);
 */
VX7MEDIA_API int MovieSampleDescriptionGetProtection(const MovieSampleDescriptionEntry *entry,
                                                     MovieProtection *protection);

enum { kMovieKeyIDsHeld = 8 };

/* One 'pssh' box of 'moov' or of a 'moof'. */
typedef struct MovieProtectionSystem {
    uint32_t size;      /* set by the caller */
    uint32_t container; /* 'moov' or 'moof' */
    uint64_t containerOffset;
    uint64_t offset;   /* where the 'pssh' atom starts */
    uint64_t atomSize; /* its whole size */
    uint8_t version;
    uint8_t reserved[3];
    uint8_t systemID[16];
    uint32_t keyIDCount;   /* version 1: as stated; the first kMovieKeyIDsHeld are in keyIDs */
    uint64_t keyIDsOffset; /* where the key IDs lie (16 bytes each) */
    uint8_t keyIDs[kMovieKeyIDsHeld][16];
    uint64_t dataOffset; /* where the system's data lie */
    uint32_t dataSize;
    uint32_t reserved2;
} MovieProtectionSystem;

/* Where a look for 'pssh' boxes stands: zero-filled with `size` set before the first call. */
typedef struct MovieProtectionSystemCursor {
    uint32_t size;      /* set by the caller */
    uint32_t container; /* the rest is the call's own */
    uint64_t containerOffset;
    uint64_t containerEnd;
    uint64_t next;
    uint32_t started;
    uint32_t reserved;
} MovieProtectionSystemCursor;

/** Gives the next protection-system box ('pssh') of 'moov' or of a top-level 'moof', in
 * file order: its system ID, its key IDs and where its data lies. It reads only atom
 * headers and the boxes' fixed parts.
 *
 * @param movie  a movie from MovieNew or MovieOpen; must not be NULL.
 * @param inputSize  the input's length in bytes.
 * @param cursor  where the look stands: zero-filled with `size` set before the first call;
 *     must not be NULL.
 * @param system  receives the box, filled as far as its `size` (set by the caller) reaches;
 *     must not be NULL.
 * @return 0 and the box; kMovieEndOfProtectionSystems (-4162) after the last; -1 for a
 *     malformed 'pssh' (the next call goes on behind it); kMovieErrEndOfInput (-4144) where
 *     the input ends inside an atom; or the reader's error unchanged.
 * @ownership nothing is allocated.
 * @threads not while another thread uses the same movie.
 * @example
 *     MovieProtectionSystemCursor cursor = {sizeof cursor};
 *     MovieProtectionSystem pssh = {sizeof pssh};
 *     while (MovieProtectionSystemNext(movie, fileSize, &cursor, &pssh) == 0)
 *         printf("pssh with %u key IDs\n", pssh.keyIDCount);
 */
VX7MEDIA_API int MovieProtectionSystemNext(const Movie *movie, uint64_t inputSize, MovieProtectionSystemCursor *cursor,
                                           MovieProtectionSystem *system);

typedef struct MovieSubsample {
    uint32_t clearBytes;
    uint32_t protectedBytes;
} MovieSubsample;

/* The encryption of one sample: its IV and subsample map. */
typedef struct MovieSampleEncryption {
    uint32_t size;          /* set by the caller */
    uint8_t ivSize;         /* bytes of iv */
    uint8_t constantIV;     /* 1: iv is the constant IV ('tenc' or the sample's group) */
    uint8_t cryptByteBlock; /* the pattern */
    uint8_t skipByteBlock;
    uint8_t iv[16];
    uint8_t keyID[16]; /* the sample's key ID */
    uint32_t schemeType;
    uint32_t subsampleCount;    /* as stated; 0: the whole sample is protected */
    MovieSubsample *subsamples; /* set by the caller: room for subsampleCapacity entries, */
    uint32_t subsampleCapacity; /* of which the first min(capacity, count) are filled */
    uint32_t reserved;
    uint64_t infoOffset; /* where the sample's auxiliary information lies in the input */
} MovieSampleEncryption;

/** Gives the encryption of the sample that MovieSampleWalkNext gave last: its IV and
 * subsample map, from 'senc', else from 'saiz'/'saio', of 'moov's tables or of its
 * fragment; its key, IV size and pattern are the track's ('tenc') unless a 'seig' sample
 * group gives it others.
 *
 * @param walk  the walk; must not be NULL.
 * @param encryption  receives the record, its `size` set by the caller; its `subsamples`
 *     room (subsampleCapacity entries) is the caller's, and the stated count is always
 *     returned; must not be NULL.
 * @return 0 and the record; kMovieSampleNotEncrypted (-4163) for a sample of an unprotected
 *     entry, a sample in the clear, or before the first sample (and after a seek until the
 *     next step); -1 for malformed or missing information; kMovieErrEndOfInput (-4144) where
 *     it lies past the input; or a read error unchanged.
 * @ownership nothing is allocated; the subsample room stays the caller's.
 * @threads not while another thread uses the same walk.
 * @example
 *     MovieSubsample room[16];
 *     MovieSampleEncryption e = {sizeof e};
 *     e.subsamples = room;
 *     e.subsampleCapacity = 16;
 *     if (MovieSampleWalkGetEncryption(walk, &e) == 0)
 *         printf("%u-byte IV, %u subsamples\n", e.ivSize, e.subsampleCount);
 */
VX7MEDIA_API int MovieSampleWalkGetEncryption(MovieSampleWalk *walk, MovieSampleEncryption *encryption);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MOVIE_CODEC_H */
