# Makes the transcoder tests' clips with lavfi sources. Run as: cmake -DFFMPEG=… -DOUT=… -P MakeTranscoderClips.cmake
file(MAKE_DIRECTORY ${OUT})

function(make_clip name)
  if(EXISTS ${OUT}/${name})
    return()
  endif()
  get_filename_component(extension ${name} LAST_EXT)
  execute_process(COMMAND ${FFMPEG} -hide_banner -nostdin -loglevel error -y ${ARGN} ${OUT}/${name}.part${extension}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "making ${name} failed: ${result}")
  endif()
  file(RENAME ${OUT}/${name}.part${extension} ${OUT}/${name})
endfunction()

function(picture_with_sound name seconds size rate)
  make_clip(${name} -f lavfi -i testsrc2=size=${size}:rate=${rate} -f lavfi -i sine=frequency=440:sample_rate=48000
            -t ${seconds} -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -c:a aac -ac 2 ${ARGN})
endfunction()

# 640×360 H.264 yuv420p at 25 fps with 2-s GOPs and stereo AAC: transcoded and stream-copied.
picture_with_sound(clip-30s.mp4 30 640x360 25)
picture_with_sound(clip-60s.mp4 60 640x360 25)
# Pictures larger than any output, and a picture turned by its metadata.
picture_with_sound(uhd-1s.mp4 1 3840x2160 25)
make_clip(rotated-90.mp4 -i ${OUT}/clip-30s.mp4 -t 4 -c copy -metadata:s:v:0 rotate=90)
# Pictures for 4 s of 30 s of sound, and pictures that start 4 s after the sound.
make_clip(sound-tail.mp4 -f lavfi -i testsrc2=size=320x180:rate=25:duration=4 -f lavfi
          -i sine=frequency=440:sample_rate=48000:duration=30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50
          -c:a aac -ac 2)
make_clip(late-pictures.mp4 -itsoffset 4 -f lavfi -i testsrc2=size=320x180:rate=25:duration=6 -f lavfi
          -i sine=frequency=440:sample_rate=48000:duration=10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50
          -c:a aac -ac 2)
# High-profile pictures with B-frames and 2.4-s GOPs (none starting at 10 s) for 12 s of 13.5 s of sound, as a music
# video's outro leaves them.
make_clip(outro.mp4 -f lavfi -i testsrc2=size=320x180:rate=25:duration=12 -f lavfi
          -i sine=frequency=440:sample_rate=48000:duration=13.5 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60
          -c:a aac -ac 2)
# Sound without pictures.
make_clip(sound-only-8s.m4a -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 -c:a aac -ac 2)
