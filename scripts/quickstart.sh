#!/bin/sh
# From a fresh Debian 12 machine to the plug-in playing a video: installs the packages, builds
# and installs the plug-in and the demo host, makes a sample clip and opens it in the demo host.
# Without a display it stops before opening the clip and says how to do that.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESSARINE_BUILD_DIR:-$root/build-release}"
demo="$HOME/.local/bin/tessarine-demo-host"
clip="$build/tessarine-sample.mp4"

"$root/scripts/install-deps.sh" demo
TESSARINE_BUILD_DIR="$build" "$root/scripts/install.sh" --demo

# A minute of a moving test pattern at 1280x720, 25 fps, with the frame number and the timecode
# burned in, and a 10 ms click of a 1 kHz tone on every second of its sound: enough to see and
# hear that picture and sound keep together.
if [ ! -f "$clip" ]; then
    font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    text="fontfile=$font:fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=10:fontsize=56"
    ffmpeg -nostdin -v error -y \
        -f lavfi -i "testsrc2=s=1280x720:r=25:d=60,drawtext=$text:text='frame %{frame_num}':x=(w-tw)/2:y=h/2-th-20,drawtext=$text:timecode='00\:00\:00\:00':rate=25:x=(w-tw)/2:y=h/2+20" \
        -f lavfi -i "aevalsrc='if(lt(mod(t\,1)\,0.01)\,0.5*sin(2*PI*1000*t)\,0)':s=48000:d=60" \
        -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 192k -shortest \
        "$clip.partial.mp4"
    mv "$clip.partial.mp4" "$clip"
fi
echo "Sample clip: $clip"

if [ -z "${DISPLAY:-}" ]; then
    echo
    echo "No display here (DISPLAY is not set), so the demo host is not opened. On a desktop, run:"
    echo "  $demo --video \"$clip\""
    echo "or, without one, save a screenshot after 5 seconds of play:"
    echo "  xvfb-run -a -s \"-screen 0 1920x1080x24\" $demo --video \"$clip\" --screenshot demo.png"
    exit 0
fi

echo "Opening the sample clip in the demo host (space plays and stops; close the window to quit)"
exec "$demo" --video "$clip" "$@"
