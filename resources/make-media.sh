#!/usr/bin/env bash
# Draws the window icon and the status-bar pictures (ImageMagick) and synthesises the two
# drive sounds (sox) into images/. The results are committed; rerun after changing this file.
set -euo pipefail
cd "$(dirname "$0")/images"

# Window icon: a monitor with the three colour stripes of the machine's badge.
convert -size 64x64 xc:none \
  -fill '#2a2a2a' -stroke '#909090' -strokewidth 2 -draw 'roundrectangle 3,5 60,47 6,6' \
  -fill '#1d3fbf' -stroke none -draw 'rectangle 9,11 54,41' \
  -fill '#f0e040' -draw 'rectangle 13,15 36,18' -draw 'rectangle 13,22 28,25' -draw 'rectangle 13,31 16,35' \
  -fill '#606060' -draw 'polygon 24,48 40,48 44,56 20,56' \
  -fill '#e03030' -draw 'rectangle 14,57 25,61' \
  -fill '#30c040' -draw 'rectangle 26,57 37,61' \
  -fill '#3070e0' -draw 'rectangle 38,57 49,61' \
  belvora.png

# Tape deck, 186 x 40: cassette window, lamp at (11,22), progress track at (27,23) 124 wide,
# rewind button at (155,2) and insert button at (155,21), 31 x 17 each.
convert -size 186x40 xc:'#2b2b2b' \
  -fill '#3a3a3a' -stroke '#1a1a1a' -draw 'roundrectangle 0,0 185,39 4,4' \
  -fill '#e8d8b8' -stroke '#6a5a40' -draw 'rectangle 7,4 148,19' \
  -fill '#151515' -stroke '#555555' -draw 'rectangle 26,22 152,31' \
  -fill '#ff5a20' -stroke '#7a2a10' -draw 'circle 15,26 15,22' \
  -fill '#4a4a4a' -stroke '#6c6c6c' -draw 'roundrectangle 155,2 185,18 2,2' -draw 'roundrectangle 155,21 185,37 2,2' \
  -fill '#B07A2C' -stroke none -draw 'polygon 159,10 166,5 166,15' -draw 'polygon 166,10 173,5 173,15' -draw 'rectangle 175,5 177,15' \
  -draw 'polygon 164,30 170,24 176,30' -draw 'rectangle 164,32 176,34' \
  tape_deck.png

# Disc drive, 186 x 40: slot, LED window at (12,29), name area at (44,10), eject at (146,24).
drive() {
  convert -size 186x40 xc:'#c8c4b8' \
    -fill '#d8d4c8' -stroke '#807c70' -draw 'roundrectangle 0,0 185,39 4,4' \
    -fill '#202020' -stroke '#505050' -draw 'rectangle 11,28 26,35' \
    -fill '#a8a498' -stroke '#807c70' -draw 'rectangle 146,24 183,39' \
    -fill '#404040' -stroke none -draw 'polygon 157,34 164,27 171,34' -draw 'rectangle 157,36 171,37' \
    "$@"
}
drive -fill '#202020' -stroke '#101010' -draw 'rectangle 38,5 170,20' drive_empty.png
drive -fill '#202020' -stroke '#101010' -draw 'rectangle 38,5 170,20' \
  -fill '#f2eee0' -stroke '#909090' -draw 'rectangle 42,8 166,25' drive_disc.png

# Cartridge port, 149 x 40: name area at (26,13) 97 x 14 on the cartridge label.
convert -size 149x40 xc:'#2b2b2b' -fill '#3a3a3a' -stroke '#1a1a1a' -draw 'roundrectangle 0,0 148,39 4,4' \
  -fill '#101010' -stroke '#606060' -draw 'rectangle 14,17 134,23' cartridge_empty.png
convert -size 149x40 xc:'#2b2b2b' -fill '#3a3a3a' -stroke '#1a1a1a' -draw 'roundrectangle 0,0 148,39 4,4' \
  -fill '#505860' -stroke '#202428' -draw 'roundrectangle 18,6 130,36 3,3' \
  -fill '#e8e4d8' -stroke '#909090' -draw 'rectangle 24,11 124,28' cartridge_full.png

# Drive LEDs, drawn at twice the 14 x 6 they are shown at.
convert -size 28x12 xc:'#1a1a1a' -fill '#ff3020' -stroke '#ffa090' -draw 'rectangle 2,2 25,9' led_on.png
convert -size 28x12 xc:'#1a1a1a' -fill '#401010' -stroke '#602020' -draw 'rectangle 2,2 25,9' led_off.png

# Drive sounds, 8-bit unsigned mono at the output rate of 62500 Hz.
# Head step: a short click, a noise burst over a 1.4 kHz knock, gone within 18 ms.
sox -n -r 62500 -b 8 -e unsigned-integer -c 1 step.wav \
  synth 0.018 noise synth 0.018 sine mix 1400 fade q 0.0005 0.018 0.017 vol 0.9
# Motor: a soft hum of whole periods (0.4 s = 20 periods of 50 Hz) so that it loops cleanly.
sox -n -r 62500 -b 8 -e unsigned-integer -c 1 spin.wav \
  synth 0.4 sine 50 sine 100 sine 150 remix 1-3 vol 0.6
