#!/bin/sh
# Makes the raster images of qml/images from the SVGs of qml/images/src with Debian's ImageMagick
# (package imagemagick) and writes them beside the QML's other images, where they are committed:
#     tools/make-images.sh [output folder, default qml/images]
# Run it after changing a source SVG and commit what it wrote. A new raster image is one more line
# below. The files carry no time stamps, so running it again on the same sources changes nothing.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
src="$here/qml/images/src"
out="${1:-$here/qml/images}"
# Debian's convert by its full path: the program, not whatever else PATH may offer under that name.
convert=/usr/bin/convert
[ -x "$convert" ] || { echo "make-images: $convert is missing: install imagemagick" >&2; exit 1; }
mkdir -p "$out/window"

# convert's output goes to a temporary beside the target and replaces the target only once complete.
write() { # <target> <format> <convert arguments...>
    written="$1"; format="$2"; shift 2
    "$convert" "$@" "$format:$written.tmp"
    mv "$written.tmp" "$written"
}
render() { # <source svg> <target> [operations...]
    source="$1"; target="$2"; shift 2
    write "$target" PNG32 -background none "$src/$source" "$@" -strip -define png:exclude-chunks=date,time
}

# The window shadow: the source's window (64 x 64 at 16, 6, in a 96 x 96 canvas: margins 16 left and
# right, 6 on top, 26 below, as the frame's margins) blurred, then cut into the frame's eight pieces.
shadow="$out/window/.shadow.png"
render shadow.svg "$shadow" -channel A -blur 0x5 +channel
cut() { # <geometry> <target>
    write "$2" PNG32 "$shadow" -crop "$1" +repage -strip -define png:exclude-chunks=date,time
}
cut 16x16+0+0 "$out/window/top_left_corner.png"
cut 1x6+48+0 "$out/window/top.png"
cut 16x16+80+0 "$out/window/top_right_corner.png"
cut 16x1+0+38 "$out/window/left_side.png"
cut 16x1+80+38 "$out/window/right_side.png"
cut 16x36+0+60 "$out/window/bottom_left_corner.png"
cut 1x26+48+70 "$out/window/bottom.png"
cut 16x36+80+60 "$out/window/bottom_right_corner.png"
rm -f "$shadow"

# The 6 px shadow under the title bar: the source's line blurred, cut below the line.
render title_shadow.svg "$out/window/title_shadow.png" -channel A -blur 0x2 +channel -crop 8x6+0+3 +repage

render language.svg "$out/language.png"

# The default avatar is a GIF, as the servers' avatars of users without a picture are.
write "$out/default_avatar.gif" GIF -background "#D8DEE6" "$src/default_avatar.svg" -flatten -strip

# The tray icons: one .ico per state with the sizes trays ask for (16 and 22 px on most Linux
# panels, 32 and 48 for scaled screens), each size scaled down from a drawing at four times the
# source's size: ImageMagick's own SVG renderer does not smooth edges, and leaves a dark rim on a
# shape that does not say stroke="none".
mkdir -p "$out/icons/linux/universal"
for icon in TrayIcon TrayIconOff TraySyncing TrayPause TrayError; do
    write "$out/icons/linux/universal/$icon.ico" ICO -density 384 -background none "$src/tray/$icon.svg" \
        \( -clone 0 -resize 16x16 \) \( -clone 0 -resize 22x22 \) \( -clone 0 -resize 32x32 \) \
        \( -clone 0 -resize 48x48 \) -delete 0 -strip
done

# The busy strip over the widget's progress bar: a blue segment running along a light track.
set --
for step in 0 1 2 3 4 5 6 7 8 9 10 11; do
    x=$((step * 30 - 60))
    set -- "$@" "(" -size 322x5 "xc:#F6F7FB" -fill "#0088CE" -draw "rectangle $x,0 $((x + 60)),5" ")"
done
write "$out/preload.gif" GIF -delay 6 -loop 0 "$@" -strip


# Animations: each frame drawn by itself into a temporary beside the target, then all joined.
frames="$out/.frames"
mkdir -p "$frames"

# The manual wizard's welcome: a folder and the server's cloud with dots running from one to the
# other, for ever.
for step in 0 1 2 3 4 5; do
    set -- -size 320x200 xc:white -fill "#008BCF" -draw "roundrectangle 40,80 110,140 6,6" \
        -draw "roundrectangle 40,72 78,90 4,4" -fill "#7FC5E7" -draw "circle 215,112 215,88" \
        -draw "circle 246,100 246,68" -draw "circle 272,116 272,96" -draw "roundrectangle 192,108 292,136 12,12"
    for dot in 0 1 2 3 4; do
        colour="#D8DEE6"
        if [ "$dot" -eq "$step" ] || [ "$dot" -eq $((step - 1)) ]; then colour="#008BCF"; fi
        x=$((128 + dot * 13))
        set -- "$@" -fill "$colour" -draw "circle $x,110 $((x + 3)),110"
    done
    "$convert" "$@" "PNG32:$frames/welcome-$step.png"
done
write "$out/welcome.gif" GIF -delay 15 -loop 0 "$frames"/welcome-[0-5].png -strip

# The end of the set-up: a ring that closes, then a check mark drawn into it. It plays once, and its
# last frame, the whole mark, is where the wizard stops it.
for step in 1 2 3 4 5 6 7 8 9 10 11 12; do
    # The ring's open arc from the top, clockwise, as a polyline: ImageMagick 6 closes an arc path.
    ring=$(awk -v a=$((step < 9 ? step * 45 : 360)) 'BEGIN {
        for (d = 0; d <= a; d += 5) { r = d * 3.14159265 / 180; printf "%.2f,%.2f ", 100 + 60 * sin(r), 80 - 60 * cos(r) } }')
    set -- -size 200x160 xc:white -fill none -stroke "#008BCF" -strokewidth 8 \
        -draw "stroke-linecap round stroke-linejoin round polyline $ring"
    if [ "$step" -ge 10 ]; then set -- "$@" -draw "stroke-linecap round line 70,82 92,104"; fi
    if [ "$step" -eq 11 ]; then set -- "$@" -draw "stroke-linecap round line 92,104 112,84"; fi
    if [ "$step" -eq 12 ]; then set -- "$@" -draw "stroke-linecap round line 92,104 132,64"; fi
    "$convert" "$@" "PNG32:$frames/complete-$(printf %02d "$step").png"
done
write "$out/complete.gif" GIF -delay 6 -loop 1 "$frames"/complete-*.png -strip
rm -rf "$frames"
