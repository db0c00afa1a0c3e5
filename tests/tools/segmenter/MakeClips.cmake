# Makes the segmenter tests' clips with lavfi sources. Run as: cmake -DFFMPEG=… -DOUT=… -P MakeClips.cmake
file(MAKE_DIRECTORY ${OUT})

function(make_clip name)
  if(EXISTS ${OUT}/${name})
    return()
  endif()
  execute_process(COMMAND ${FFMPEG} -hide_banner -nostdin -loglevel error -y ${ARGN} ${OUT}/${name}.part.mkv
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "making ${name} failed: ${result}")
  endif()
  file(RENAME ${OUT}/${name}.part.mkv ${OUT}/${name})
endfunction()

set(sine -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30)
# Sources to transcode: 30 s with audio at 25 and at 24000/1001 frames per second.
make_clip(picture-25fps.mkv -f lavfi -i testsrc2=size=640x360:rate=25:duration=30 ${sine}
          -c:v libx264 -preset ultrafast -c:a pcm_s16le)
make_clip(picture-23.976fps.mkv -f lavfi -i testsrc2=size=640x360:rate=24000/1001:duration=30 ${sine}
          -c:v libx264 -preset ultrafast -c:a pcm_s16le)
# Stream copy: H.264 with 2 s GOPs and B-frames.
make_clip(h264-gop2s-bframes.mkv -f lavfi -i testsrc2=size=640x360:rate=25:duration=30 ${sine}
          -c:v libx264 -preset veryfast -g 50 -bf 2 -c:a pcm_s16le)
# Restarts: key frames every 5 s, every 10 s and at irregular times, with B-frames, at 25 and 24000/1001 fps.
make_clip(h264-gop5s.mkv -f lavfi -i testsrc2=size=640x360:rate=25:duration=30 ${sine}
          -c:v libx264 -preset veryfast -g 125 -keyint_min 125 -sc_threshold 0 -bf 2 -c:a pcm_s16le)
make_clip(h264-gop10s.mkv -f lavfi -i testsrc2=size=640x360:rate=25:duration=30 ${sine}
          -c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -bf 2 -c:a pcm_s16le)
make_clip(h264-irregular-keys.mkv -f lavfi -i testsrc2=size=640x360:rate=24000/1001:duration=30 ${sine}
          -c:v libx264 -preset veryfast -g 1000 -sc_threshold 0 -force_key_frames 0,1.3,4.1,9.7,12.2,19,23.5
          -bf 2 -c:a pcm_s16le)
# Copied key pictures on the grid: exactly every 10 s, shown at 10 and 20 s and decoded a frame or two before, in
# mp4 with AAC as x264's longest default GOP at 25 fps writes them; small, just past the second.
make_clip(h264-gop10s-small.mp4 -f lavfi -i testsrc2=size=320x180:rate=25:duration=21
          -f lavfi -i sine=frequency=440:sample_rate=48000:duration=21 -c:v libx264 -preset veryfast -pix_fmt yuv420p
          -g 250 -keyint_min 250 -sc_threshold 0 -c:a aac -f mp4)
# Pictures outlasting the sound, one a second as a slideshow: 21 s of pictures, reordered by B-frames (a picture
# is decoded up to 4 s before it is shown), and 18 s of sound.
make_clip(slideshow-1fps.mp4 -f lavfi -i testsrc2=size=320x180:rate=1:duration=21
          -f lavfi -i sine=frequency=440:sample_rate=48000:duration=18 -c:v libx264 -preset veryfast -pix_fmt yuv420p
          -c:a aac -f mp4)
# The last picture a key picture on the grid at 10 s (shown there, decoded before), with sound to 20 s.
make_clip(key-at-last-boundary.mp4 -f lavfi -i testsrc2=size=320x180:rate=25:duration=10.04
          -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p
          -g 250 -keyint_min 250 -sc_threshold 0 -c:a aac -f mp4)
# Two recordings joined by the concat demuxer, as into .mkv and .ts: 12 s at 1280x720, then 13 s at 640x360, each
# with 2 s GOPs and AAC; the parameter sets change at the join.
foreach(part 1280x720:12 640x360:13)
  string(REPLACE ":" ";" part ${part})
  list(GET part 0 size)
  list(GET part 1 duration)
  make_clip(join-${size}.mp4 -f lavfi -i testsrc2=size=${size}:rate=25:duration=${duration}
            -f lavfi -i sine=frequency=440:sample_rate=48000:duration=${duration} -c:v libx264 -preset veryfast
            -pix_fmt yuv420p -g 50 -c:a aac -f mp4)
endforeach()
file(WRITE ${OUT}/join-list.txt "file 'join-1280x720.mp4'\nfile 'join-640x360.mp4'\n")
foreach(format mkv:matroska ts:mpegts)
  string(REPLACE ":" ";" format ${format})
  list(GET format 0 extension)
  list(GET format 1 muxer)
  make_clip(joined-sizes.${extension} -f concat -safe 0 -i ${OUT}/join-list.txt -c copy -f ${muxer})
endforeach()
# Sound without pictures.
make_clip(sound-only-12s.mkv -f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 -c:a pcm_s16le)
# Pictures with a 12 s hole in their timestamps after 6 s.
make_clip(video-gap-12s.mkv -f lavfi -i testsrc2=size=640x360:rate=25:duration=20
          -vf "setpts=PTS+if(gte(T\\,6)\\,12/TB\\,0)" -c:v libx264 -preset ultrafast -bf 0)
# Burn-in source: 12 s with audio.
make_clip(burn-in-12s.mkv -f lavfi -i testsrc2=size=640x360:rate=25:duration=12
          -f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 -c:v libx264 -preset ultrafast -c:a pcm_s16le)

# One large cue from 6 to 8 s; the block glyphs cover much of the picture so its presence is plain.
string(REPEAT "█" 24 blocks)
file(WRITE ${OUT}/cue-6-8s.srt "1\n00:00:06,000 --> 00:00:08,000\n${blocks}\n${blocks}\n${blocks}\n")
