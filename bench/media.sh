# Large media for the benchmarks, made once into build/bench-media/ (sourced by bench/*/run).
bench_media=${bench_media:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/bench-media}

# A ~100 MB WMV: 40 s of noisy 640x480 video (hard to compress) at 25 fps and ~20 Mbit/s
# with 128 kbit/s audio. Prints its path.
bench_wmv_100mb() {
  local file=$bench_media/asf-bench-100mb.wmv
  mkdir -p "$bench_media"
  if [ ! -s "$file" ]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y \
      -f lavfi -i "testsrc2=size=640x480:rate=25,noise=alls=30:allf=t" -f lavfi -i sine=frequency=440:sample_rate=44100 \
      -t 40 -c:v wmv2 -b:v 20M -maxrate 20M -bufsize 20M -g 50 -c:a wmav2 -b:a 128k -ac 2 "$file"
  fi
  echo "$file"
}

# A two-hour movie with about 200,000 samples per track and its 'moov' at the end (about
# 36 MB): one minute of tiny H.264 (27.78 fps, B-frames, so 'ctts' too) and mono AAC at
# 32 kHz, looped 120 times without re-encoding. Prints its path.
bench_movie_2h() {
  local movie=$bench_media/movie-2h.mp4 tmp
  if [ ! -s "$movie" ]; then
    mkdir -p "$bench_media"
    tmp=$(mktemp -d "$bench_media/movie.XXXXXX")
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc=size=32x32:rate=250/9" -f lavfi -i "sine=frequency=440:sample_rate=32000" -t 60 \
      -c:v libx264 -preset veryfast -g 56 -b:v 20k -pix_fmt yuv420p -c:a aac -b:a 16k -ac 1 "$tmp/clip.mp4"
    ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 119 -i "$tmp/clip.mp4" -c copy -t 7200 \
      "$tmp/movie.mp4"
    mv "$tmp/movie.mp4" "$movie"
    rm -rf "$tmp"
  fi
  echo "$movie"
}

# A two-hour fragmented movie: 16x16 gray H.264 at 30 fps with a key frame every 300 frames
# and 16 kbit/s AAC at 32 kHz (216,000 video and 225,000 audio samples), stream-copied with
# a fragment at each key frame after an empty 'moov' (720 fragments). Prints its path.
bench_movie_fragmented() {
  local movie=$bench_media/movie-2h-fragmented.mp4 tmp
  if [ ! -s "$movie" ]; then
    mkdir -p "$bench_media"
    tmp=$(mktemp -d "$bench_media/fragmented.XXXXXX")
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i color=c=gray:s=16x16:r=30 -f lavfi -i sine=frequency=440:sample_rate=32000 -t 7200 \
      -c:v libx264 -preset ultrafast -g 300 -c:a aac -b:a 16k "$tmp/long.mp4"
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$tmp/long.mp4" -c copy -movflags frag_keyframe+empty_moov \
      "$tmp/long_frag.mp4"
    mv "$tmp/long_frag.mp4" "$movie"
    rm -rf "$tmp"
  fi
  echo "$movie"
}

# The same movie without its 'mfra' (ffmpeg's skip_trailer): seeks find no index. Prints its path.
bench_movie_fragmented_without_mfra() {
  local movie=$bench_media/movie-2h-fragmented-no-mfra.mp4 source
  source=$(bench_movie_fragmented)
  if [ ! -s "$movie" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$source" -c copy \
      -movflags frag_keyframe+empty_moov+skip_trailer "$movie.tmp.mp4"
    mv "$movie.tmp.mp4" "$movie"
  fi
  echo "$movie"
}
