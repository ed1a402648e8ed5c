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

enum {
    kMovieNotProtected = -4160,           /* the entry is not protected */
    kMovieNoCodecConfiguration = -4161,   /* the entry has no configuration record that is read here */
    kMovieEndOfProtectionSystems = -4162, /* every 'pssh' has been given */
    kMovieSampleNotEncrypted = -4163      /* the sample is not encrypted (or no sample was given yet) */
};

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

/* 0 and the codec of `entry` (an entry that MovieTrackGetSampleDescription gives);
 * kMovieNoCodecConfiguration when it has no record read here (the codec's format is
 * still filled in); -1 for a malformed record or a `size` below 8. */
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

/* 0 and the protection of `entry`; kMovieNotProtected for an entry without 'sinf' that is
 * not 'encv'/'enca'; -1 for a malformed one (no 'sinf' or 'frma', a 'tenc' cut short). */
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

/* The next 'pssh' of 'moov' or of a top-level 'moof', in file order, in an input of
 * `inputSize` bytes: 0 and the box; kMovieEndOfProtectionSystems after the last; -1 for a
 * malformed 'pssh' (the next call goes on behind it); kMovieErrEndOfInput where the input
 * ends inside an atom; or the read error unchanged. Reads only atom headers and the boxes'
 * fixed parts. */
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

/* The encryption of the sample that MovieSampleWalkNext gave last, from 'senc', else from
 * 'saiz'/'saio', of 'moov's tables or of its fragment; its key, IV size and pattern are the
 * track's ('tenc') unless a 'seig' sample group gives it others: 0 and the record;
 * kMovieSampleNotEncrypted for a sample of an unprotected entry, a sample in the clear, or
 * before the first sample (and after a seek until the next step); -1 for malformed or
 * missing information; kMovieErrEndOfInput where it lies past the input; or a read error
 * unchanged. */
VX7MEDIA_API int MovieSampleWalkGetEncryption(MovieSampleWalk *walk, MovieSampleEncryption *encryption);

#ifdef __cplusplus
}
#endif

#endif /* VX7_MOVIE_CODEC_H */
