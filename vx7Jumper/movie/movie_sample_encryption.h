// The sample walk's hold on the encryption of its samples: a cursor of its own, made on
// the first question and released with the walk.
#pragma once

struct MovieSampleWalk;

namespace movie {

struct EncryptionCursor;

void ReleaseEncryptionCursor(MovieSampleWalk *walk);

} // namespace movie
