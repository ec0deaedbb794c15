// SPDX-License-Identifier: MIT
// Catalogue of kaluloop. Loop points are stored relative to dataStart; absoluteLayout adds it.
// Each output name is stored as Shift-JIS bytes and, below it, as UTF-8.
#include "catalogue/catalogue.h"

namespace {

const TrackEntry kaluRows[] = {
    {"kalu_01.wav", 44, 1217280, 16545568,
     "01 \x92\xaa\x91\x9b\x82\xcc\x92\xa9.wav",
     "01 潮騒の朝.wav"},
    {"kalu_02.wav", 44, 2858880, 15499264,
     "02 \x8e\x73\x8f\xea\x92\xca\x82\xe8 Market Day.wav",
     "02 市場通り Market Day.wav"},
    {"kalu_03.wav", 44, 1912480, 12287996,
     "03 \x93\x94\x91\xe4\x8e\xe7\x82\xcc\x89\x53.wav",
     "03 灯台守の唄.wav"},
    {"kalu_04.wav", 44, 4222040, 24640140,
     "04 \x97\x92\x82\xf0\x89\x7a\x82\xa6\x82\xc4\x81\x49.wav",
     "04 嵐を越えて！.wav"},
    {"kalu_05.wav", 44, 646696, 9926136,
     "05 \x8e\x58\x8c\xe8\x82\xcc\x96\xc0\x98\x48.wav",
     "05 珊瑚の迷路.wav"},
    {"kalu_06.wav", 44, 1404416, 22018560,
     "06 \x90\xaf\x90\x7d\x81\x75Navigator\x81\x76.wav",
     "06 星図「Navigator」.wav"},
    {"kalu_07.wav", 44, 5019648, 31686656,
     "07 \x97\x79\x82\xa9\x82\xc8\x82\xe9\x90\x85\x95\xbd\x90\xfc.wav",
     "07 遥かなる水平線.wav"},
};

}  // namespace

const TrackCatalogue kalu = {kaluRows, static_cast<std::int32_t>(sizeof kaluRows / sizeof kaluRows[0]), "kaluloop"};
