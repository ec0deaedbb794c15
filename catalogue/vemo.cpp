// SPDX-License-Identifier: MIT
// Catalogue of vemoloop. Loop points are stored relative to dataStart; absoluteLayout adds it.
// Each output name is stored as Shift-JIS bytes and, below it, as UTF-8.
#include "catalogue/catalogue.h"

namespace {

// Row order is the track number, as the driver reads rows[t - 1], so a row put in the middle
// renumbers the tracks after it. Every name must start with two digits and a space and end in
// .wav, because printTrackList drops exactly those 3 and 4 bytes. A \x escape takes in every
// hexadecimal digit after it, so text starting with 0-9 or A-F needs a break, such as the space
// before Crimson. Loop offsets are multiples of the 4-byte stereo frame: track 1 has 1058460 / 4 =
// 264615 frames of introduction, about 6 seconds.
const TrackEntry vemoRows[] = {
    {"vemo_01.wav", 44, 1058460, 10445460,
     "01 \x82\xcd\x82\xb6\x82\xdc\x82\xe8\x82\xcc\x8b\x75.wav",
     "01 はじまりの丘.wav"},
    {"vemo_02.wav", 44, 3663360, 15341096,
     "02 \x90\x58\x82\xcc\x82\xb3\x82\xb3\x82\xe2\x82\xab\x81\x75Whisper\x81\x76.wav",
     "02 森のささやき「Whisper」.wav"},
    {"vemo_03.wav", 44, 507088, 9789608,
     "03 \x90\xaf\x8d\x7e\x82\xe9\x8d\x60\x92\xac.wav",
     "03 星降る港町.wav"},
    {"vemo_04.wav", 44, 1215688, 15436956,
     "04 \x95\x97\x8e\xd4\x82\xcc\x91\xba \x81\x60Windmill\x81\x60.wav",
     "04 風車の村 ～Windmill～.wav"},
    {"vemo_05.wav", 44, 1021548, 15796112,
     "05 \x8c\x88\x90\xed\x81\x49 Crimson Gate.wav",
     "05 決戦！ Crimson Gate.wav"},
    {"vemo_06.wav", 44, 7936500, 24667144,
     "06 \x96\xb0\x82\xea\x82\xe9\x8c\xc3\x8f\xe9.wav",
     "06 眠れる古城.wav"},
    {"vemo_07.wav", 44, 4152156, 18562632,
     "07 \x8d\xbb\x82\xcc\x96\xc0\x8b\x7b.wav",
     "07 砂の迷宮.wav"},
    {"vemo_08.wav", 44, 731204, 19541592,
     "08 \x90\xc2\x82\xa2\x8c\x8e\x82\xcc\x96\xe9\x91\x7a\x8b\xc8.wav",
     "08 青い月の夜想曲.wav"},
    {"vemo_09.wav", 44, 5184040, 20805540,
     "09 \x97\x83\x82\xe6\x81\x41\x82\xe0\x82\xa4\x88\xea\x93\x78.wav",
     "09 翼よ、もう一度.wav"},
    {"vemo_10.wav", 44, 3620520, 28737988,
     "10 \x8f\xf6\x8b\x43\x93\x73\x8e\x73 Steam Lane.wav",
     "10 蒸気都市 Steam Lane.wav"},
    {"vemo_11.wav", 44, 957764, 14877112,
     "11 \x8b\x46\x82\xe8\x82\xcc\x93\x94\x89\xce.wav",
     "11 祈りの灯火.wav"},
    {"vemo_12.wav", 44, 663980, 10434444,
     "12 \x95\x58\x82\xcc\x93\xb4\x8c\x41\x81\x45\x90\x5b\x91\x77.wav",
     "12 氷の洞窟・深層.wav"},
    {"vemo_13.wav", 44, 5856672, 24841132,
     "13 \x8b\xf3\x92\x86\x92\xeb\x89\x80\x82\xd6.wav",
     "13 空中庭園へ.wav"},
    {"vemo_14.wav", 44, 6324868, 27044176,
     "14 \x8d\x95\x93\x53\x82\xcc\x97\x76\x8d\xc7.wav",
     "14 黒鉄の要塞.wav"},
    {"vemo_15.wav", 44, 788508, 22304704,
     "15 Last Dance\x81\x48 \x96\xb2\x82\xcc\x8f\x49\x82\xed\x82\xe8\x82\xc9.wav",
     "15 Last Dance？ 夢の終わりに.wav"},
    {"vemo_16.wav", 44, 1600876, 9910932,
     "16 \x89\xd4\x8d\xe7\x82\xad\x8b\x41\x82\xe8\x93\xb9.wav",
     "16 花咲く帰り道.wav"},
    {"vemo_17.wav", 44, 958028, 18678404,
     "17 \x97\xb7\x82\xcc\x8f\x49\x82\xed\x82\xe8\x81\x41\x82\xbb\x82\xb5\x82\xc4.wav",
     "17 旅の終わり、そして.wav"},
};

}  // namespace

// The count comes from the array's size, so a new row is included without another edit. The extern
// declaration in the header gives this const object external linkage.
const TrackCatalogue vemo = {vemoRows, static_cast<std::int32_t>(sizeof vemoRows / sizeof vemoRows[0]), "vemoloop"};
