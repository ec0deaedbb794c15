// SPDX-License-Identifier: MIT
// Correctly rounded b^x (b the double nearest 0.001) and cos(angle) in fixed point: each value is
// evaluated with a proven absolute error bound E; when [v - E, v + E] rounds to one double, that
// is the answer, otherwise the evaluation is redone at a higher precision (Ziv's strategy).
// Neither value is ever a midpoint between doubles (b = 1152921504606847 / 2^60 is no rational
// square, so b^x is irrational for a dyadic 0 < x < 1; cos(a) is transcendental for a rational
// a != 0), so a precision high enough always decides.
#include "fade/rounded_math.h"

#include <bit>
#include <cassert>

#include "fade/bits.h"
#include "fade/extended.h"

// -ln(kFadeFloor) / 256 for the double kFadeFloor = 1152921504606847 / 2^60 (not 0.001 itself),
// computed with `bc -l`: scale=460; obase=16; -l(1152921504606847/2^60)/256.
const std::uint64_t kLnFloorOver256[kConstantLimbs] = {
    0x06E862A663FFE80F, 0x92FC120A0A21E599, 0xEA9EBF1BB63B47AC, 0xAE2D496E195B4221, 0x5F0A3420978713F7, 
    0x8CC87EA63547A7D4, 0x15455C08E888E667, 0xC3569F2287E83965, 0x8D9E736D1AD6620D, 0xFEEB55C28B5836AE, 
    0x2AFBA52356F540B9, 0x77FDCBE907A5D31B, 0x0677C6C13484A8CE, 0x648831AA135E5E3C, 0x67200AAB609294E7, 
    0x1F523EA04104EAFC, 0x36531B69748207FC, 0x6E9B68C1953E35ED, 0x625E5BE0ABC90C58, 0x2128E2BB53AF204F};

// |cos(j/128)| and sin(j/128) times 2^64, truncated, computed with `bc -l`: scale=60; for each j
// the whole parts of |c(j/128)| * 2^64 and s(j/128) * 2^64, obase=16 (cos 0 as 2^64 - 1).
const std::uint64_t kAngleStepValues[kAngleSteps][2] = {
    {0xFFFFFFFFFFFFFFFF, 0x0000000000000000}, {0xFFFE0000AAAA93E9, 0x01FFFEAAAAEEEEE8}, {0xFFF8000AAAA4FA51, 0x03FFF5555DDDDA9D},
    {0xFFEE0035FFBF335C, 0x05FFDC0040CC9541}, {0xFFE000AAA93E9589, 0x07FFAAABBBBA1BA3}, {0xFFCE01A0A53DD0CC, 0x09FF595896A2EA94},
    {0xFFB8035FEFCCF674, 0x0BFEE008197DD454}, {0xFF9E064081D18948, 0x0DFE36BC2C36D606}, {0xFF800AAA4FA69A65, 0x0FFD557776A76D5A},
    {0xFF5E1115477CF85E, 0x11FC343D808BEE83}, {0xFF381A094F7B771A, 0x13FACB12D1755A9B}, {0xFF0E261E439F57EA, 0x15F911FD10B736BF},
    {0xFEE035FBF35CDA63, 0x17F701032550E41A}, {0xFEAE4A5A1EFFFF68, 0x19F4902D55D1F949}, {0xFE78640074CD88F5, 0x1BF1B78568391D7A},
    {0xFE3E83C68DE4420E, 0x1DEE6F16C1CCE5D5}, {0xFE00AA93EADE9B6D, 0x1FEAAEEE86EE35CA}, {0xFDBED95FF034AA43, 0x21E66F1BBAE3A2EC},
    {0xFD791131E25E97AB, 0x23E1A7AF5F9D5D48}, {0xFD2F5320E1B79020, 0x25DC50BC95711D0D}, {0xFCE1A053E621438B, 0x27D66258BACD96A3},
    {0xFC8FFA01BA680741, 0x29CFD49B8BE4F665}, {0xFC3A6170F767AC73, 0x2BC89F9F424DE548}, {0xFBE0D7F7FEF11E70, 0x2DC0BB80B49A97FF},
    {0xFB835EFCF670DD2C, 0x2FB8205F75E56A2B}, {0xFB21F7F5C156696B, 0x31AEC65DF552876F}, {0xFABCA467FB3CB8F1, 0x33A4A5A19D862467},
    {0xFA5365E8F1D3CA27, 0x3599B652F40EC999}, {0xF9E63E1D9E8B6F6F, 0x378DF09DB8C332CE}, {0xF9752EBA9FFF6B98, 0x39814CB10513453C},
    {0xF90039843324F9B9, 0x3B73C2BF6B4B9F66}, {0xF887604E2C39DBB2, 0x3D654AFF15CB457A}, {0xF80AA4FBEF750BA7, 0x3F55DDA9E62AED75},
    {0xF78A098069792DAA, 0x414572FD94556E64}, {0xF7058FDE0788DFC8, 0x4334033BCD90D660}, {0xF67D3A26AF7D07AA, 0x452186AA5377AB20},
    {0xF5F10A7BB77D3DFA, 0x470DF5931AE1D946}, {0xF561030DDD7A7896, 0x48F948446ABCD6B0}, {0xF4CD261D3E6C15BB, 0x4AE37710FAD27C8A},
    {0xF43575F94D4F6B27, 0x4CCC7A50127E1DE0}, {0xF399F500C9E9FD37, 0x4EB44A5DA74F6002}, {0xF2FAA5A1B74E82FD, 0x509ADF9A7B9A5A0F},
    {0xF2578A595224DD2E, 0x5280326C3CF48182}, {0xF1B0A5B406B526D8, 0x54643B3DA29DE9B3}, {0xF105FA4D66B607A6, 0x5646F27E8BD65CBE},
    {0xF0578AD01EDE707F, 0x582850A41E1DD46C}, {0xEFA559F5EC3AEC3A, 0x5A084E28E35FDA27}, {0xEEEF6A879146AF0B, 0x5BE6E38CE8095542},
    {0xEE35BF5CCAC89052, 0x5DC40955D9084F48}, {0xED785B5C44741B44, 0x5F9FB80F21B53649}, {0xECB7417B8D4EE3FE, 0x6179E84A09A5258A},
    {0xEBF274BF0BDA4F62, 0x6352929DD264BD44}, {0xEB29F839F201FD13, 0x6529AFA7D51B1296}, {0xEA5DCF0E30CF03E6, 0x66FF380BA0144109},
    {0xE98DFC6C6BE031E6, 0x68D3247314332797}, {0xE8BA8393ECA7821A, 0x6AA56D8E8249DB4E}, {0xE7E367D2956CFB16, 0x6C760C14C8585A51},
    {0xE708AC84D4172A3E, 0x6E44F8C36EB10A1C}, {0xE62A551594B970A7, 0x70122C5EC5028C8C}, {0xE54864FE33E8575C, 0x71DD9FB1FF467785},
    {0xE462DFC670D421AB, 0x73A74B8F52947B68}, {0xE379C9045F29D517, 0x756F28D011D98528}, {0xE28D245C58BAEF72, 0x77353054CA72690D},
    {0xE19CF580EEEC046A, 0x78F95B0560A9A3BD}, {0xE0A94032DBEA7CED, 0x7ABBA1D12C17BFA1}, {0xDFB20840F3A9B36F, 0x7C7BFDAF13E5ED17},
    {0xDEB7518814A7A931, 0x7E3A679DAAF25C67}, {0xDDB91FF318799172, 0x7FF6D8A34BD5E8FA}, {0xDCB7777AC4207051, 0x81B149CE34CAA5A4},
    {0xDBB25C25B8260C14, 0x8369B434A372DA7E}, {0xDAA9D20860827063, 0x852010F4F0800521}, {0xD99DDD44E44A43D4, 0x86D45935AB396CB4},
    {0xD88E820B1526311D, 0x88868625B4E1DBB2}, {0xD77BC4985E93A607, 0x8A3690FC5BFC11BF}, {0xD665A937B4EF2B1F, 0x8BE472F9776D809A},
    {0xD54C3441844897FC, 0x8D902565817EE783}, {0xD42F6A1B9F0168CD, 0x8F39A191B2BA6122}, {0xD30F4F392C357AB0, 0x90E0E0D81CA67879},
    {0xD1EBE81A95EE752E, 0x9285DC9BC45DD9EA}, {0xD0C5394D77222819, 0x94288E48BD0335FC}, {0xCF9B476C897C25C5, 0x95C8EF544210EC0B},
    {0xCE6E171F92F2E27F, 0x9766F93CD18413A6}, {0xCD3DAD1B5328A2E4, 0x9902A58A45E27BED}, {0xCC0A0E21709883A3, 0x9A9BEDCDF01B38D9},
    {0xCAD33F00658FE5E8, 0x9C32CBA2B14156EF}, {0xC99944936CF48C89, 0x9DC738AD14204E68}, {0xC85C23C26ED7B6F0, 0x9F592E9B66A9CF90},
    {0xC71BE181ECD6875C, 0xA0E8A725D33C828C}, {0xC5D882D2EE48030C, 0xA2759C0E79C35582}, {0xC4920CC2EC38FB89, 0xA400072188ACF49C},
    {0xC348846BBD363133, 0xA587E23555BB0808}, {0xC1FBEEF380E4FFDD, 0xA70D272A76A8D4B6}, {0xC0AC518C8B6AE710, 0xA88FCFEBD9A8DD47},
    {0xBF59B17550A44068, 0xAA0FD66EDDB92123}, {0xBE0413F84F2A771C, 0xAB8D34B36ACD9872}, {0xBCAB7E6BFB2A14A9, 0xAD07E4C409D08C4F},
    {0xBB4FF632A908F73E, 0xAE7FE0B5FC786B2D}, {0xB9F180BA77DD0751, 0xAFF522A954F2BA16}, {0xB890237D3BB3C284, 0xB167A4C90D63C424},
    {0xB72BE40067AAF2C0, 0xB2D7614B1F3AAA24}, {0xB5C4C7D4F7DAE915, 0xB44452709A597529}, {0xB45AD4975B1294CA, 0xB5AE7285BC10CF51},
    {0xB2EE0FEF5C65CF9A, 0xB715BBE205EF06F1}, {0xB17E7F900C8E38EC, 0xB87A28E8546200CB}, {0xB00C2937AB1EFA8D, 0xB9DBB406F52BBEDD},
    {0xAE9712AF8F8BD206, 0xBB3A57B7BDA921E9}, {0xAD1F41CC1203BA85, 0xBC960E8020EA8CA8}, {0xABA4BC6C741F93E8, 0xBDEED2F1459E1035},
    {0xAA27887AC9652430, 0xBF449FA81BCACA1D}, {0xA8A7ABEBDF9ED147, 0xC0976F4D725D1D0F}, {0xA7252CBF270871CC, 0xC1E73C960C836E0C},
    {0xA5A010FE9A519422, 0xC3340242B6DB10A0}, {0xA4185EBEA6759BBE, 0xC47DBB205C6D0D6C}, {0xA28E1C1E126A1556, 0xC5C462081B7A6F17},
    {0xA1014F45E6A3A332, 0xC707F1DF5A17C264}, {0x9F71FE695471E393, 0xC8486597DA97771A}, {0x9DE02FC59D32B3B5, 0xC985B82FCFC2CFF7},
    {0x9C4BE9A1F95D32AD, 0xCABFE4B1F0E110E0}, {0x9AB5324F7F64E7EA, 0xCBF6E6358D8C9B26}, {0x991C10290A7571D2, 0xCD2AB7DEA155A894},
    {0x978089932107218E, 0xCE5B54DDE73256B0}, {0x95E2A4FBDB4CE9AC, 0xCF88B870ECBBB47B}, {0x944268DAC97C05EC, 0xD0B2DDE2253785B4},
    {0x929FDBB0D9EDC304, 0xD1D9C088FC6E6F77}, {0x90FB04083F1BCDEB, 0xD2FD5BC9E94E42E9}, {0x8F53E874557772A7, 0xD41DAB1680581B57},
    {0x8DAA8F91891C3350, 0xD53AA9ED85DA0622}, {0x8BFF00053B5E2071, 0xD65453DAFFF3EB84}, {0x8A51407DA8345C91, 0xD76AA47848677020},
    {0x88A157B1CB803546, 0xD87D976C1E32881E}, {0x86EF4C6146313C9E, 0xD98D286AB6F47565}, {0x853B25544346CE5F, 0xDA995335D01CEB66},
    {0x8384E95B5CAF6D1C, 0xDBA2139CBFE513B4}, {0x81CC9F4F80066388, 0xDCA7657C86122F88}, {0x80124E11D3301732, 0xDDA944BFDC81932A},
    {0x7E55FC8B98D57A19, 0xDEA7AD5F477DB908}, {0x7C97B1AE14BF0944, 0xDFA29B6125DC2B2E}, {0x7AD77472700FC6DF, 0xE09A0AD9C0E402A4},
    {0x79154BD99D609EFD, 0xE18DF7EB5BFCBD13}, {0x77513EEC3CBCA689, 0xE27E5EC644252A05}, {0x758B54BA7F7EA47D, 0xE36B3BA8DF3231D1},
    {0x73C3945C0C1055DF, 0xE4548ADFBAD53948}, {0x71FA04EFE18BDD90, 0xE53A48C59B69E5FC}, {0x702EAD9C3B3FD164, 0xE61C71C38A8B07FB},
    {0x6E61958E7416566C, 0xE6FB0250E56E6E94}, {0x6C92C3FAE9DFBEE5, 0xE7D5F6F36B076ED0}, {0x6AC2401CE0811C8A, 0xE8AD4C3F49EFE2FB},
    {0x68F0113665073AAC, 0xE980FED72E176BB2}, {0x671C3E90309E73A7, 0xEA510B6C4E38BBA9}, {0x6546CF798B6FD5E9, 0xEB1D6EBE7914B84F},
    {0x636FCB482F640D0C, 0xEBE6259C22733A7E}, {0x619739582ACC83FD, 0xECAB2CE26FE93B17}, {0x5FBD210BC2F33583, 0xED6C817D4564387A},
    {0x5DE189CB5691A0F1, 0xEE2A2067517AA2BE}, {0x5C047B05402F5921, 0xEEE406AA19811D4B}, {0x5A25FC2DB868A440, 0xEF9A315E05646593},
    {0x584614BEB81DA347, 0xF04C9DAA6B47AF83}, {0x5664CC37DA8A787A, 0xF0FB48C59AE7492A}, {0x54822A1E3F48E472, 0xF1A62FF4E8BF580F},
    {0x529E35FC6C3BD1BD, 0xF24D508CB8F6839D}, {0x50B8F7622F654765, 0xF2F0A7F08A0C60F9}, {0x4ED275E480A73AF6, 0xF3903392FF4B7589},
    {0x4CEAB91D636FBB17, 0xF42BF0F5EAFEA662}, {0x4B01C8ABC850EBF4, 0xF4C3DDAA5869EBCB}, {0x4917AC336E854F1D, 0xF557F750958620EB},
    {0x472C6B5CC560D0CC, 0xF5E83B983C7FC8C1}, {0x45400DD4CDAF14CD, 0xF674A8403CF8A256}, {0x43529B4CFAFF7D87, 0xF6FD3B16E50BE738},
    {0x41641B7B14DF6808, 0xF781F1F9EA151020}, {0x3F7496191803180F, 0xF802CAD67138FCAC}, {0x3D8412E5175DCF8E, 0xF87FC3A917B15C05},
    {0x3B9299A11D298D2D, 0xF8F8DA7DFADA354C}, {0x39A032130BDEEDBB, 0xF96E0D70C0016F90}, {0x37ACE4047F1DACA8, 0xF9DF5AAC9BF83A0C},
    {0x35B8B742AC863FE9, 0xFA4CC06C5A663677}, {0x33C3B39E44850BDD, 0xFAB63CFA64DE4805}, {0x31CDE0EB530FAC06, 0xFB1BCEB0C9B4EAD6},
    {0x2FD747012054CDA5, 0xFB7D73F94297F86F}, {0x2DDFEDBA115F1972, 0xFBDB2B4D3AE7BEEB}, {0x2BE7DCF388ABA9E7, 0xFC34F335D5D15168},
    {0x29EF1C8DC6B48BCF, 0xFC8ACA4BF429F966}, {0x27F5B46BCA6FC6D8, 0xFCDCAF383A0BB192}, {0x25FBAC7331C36C42, 0xFD2AA0B314329391},
    {0x24010C8C19EF29CC, 0xFD749D84BD1B235D}, {0x2205DCA0FFEBDF44, 0xFDBAA48541E163B3}, {0x200A249EA0C1B52B, 0xFDFCB49C86E0A01B},
    {0x1E0DEC73D9D5332D, 0xFE3ACCC24C13D9FE}, {0x1C113C11892BD51C, 0xFE74EBFE3136C763}, {0x1A141B6A6DA89D77, 0xFEAB1167B9A752AE},
    {0x181692730741246F, 0xFEDD3C2650078BF5}, {0x1618A921772BA2B4, 0xFF0B6B71499FFD58}, {0x141A676D60067734, 0xFF359E8FE98254CF},
    {0x121BD54FC5F9A743, 0xFF5BD4D9636C56F3}, {0x101CFAC2EED2D89F, 0xFF7E0DB4DE6B0F22}, {0x0E1DDFC2421C44D5, 0xFF9C4899773E3280},
    {0x0C1E8C4A292F25C6, 0xFFB6850E427BAC40}, {0x0A1F0857EF421AE0, 0xFFCCC2AA4E734AAF}, {0x081F5BE9A17406EF, 0xFFDF0114A4D28565},
    {0x061F8EFDEED3E64A, 0xFFED40044C085619}, {0x041FA99408661D3B, 0xFFF77F4048691E89}, {0x021FB3AB8127BE9E, 0xFFFDBE9F9D1296D2},
    {0x001FB5442E104A91, 0xFFFFFE094C8FC0CF}, {0x01E049A1F9ED9ABD, 0xFFFE3D74593CDDC0}, {0x03E04106FDE3FA2D, 0xFFF87CE7C56B64D7},
    {0x05E028EB02E962BC, 0xFFEEBC7A9345F9F4}, {0x07DFF94E6C184A7D, 0xFFE0FC53C474651C}, {0x09DFAA31FA8D778B, 0xFFCF3CAA597F8C10},
    {0x0BDF3396ED64F0E3, 0xFFB97DC550F5706F}, {0x0DDE8D7F21B4F755, 0xFF9FBFFBA64D35DE}, {0x0FDDAFED3286867B, 0xFF8203B4508B34A0},
    {0x11DC92E498CADDF1, 0xFF60496640A51E10}, {0x13DB2E69CB4D92EA, 0xFF3A91985FA63962}, {0x15D97A825EA2AA5C, 0xFF10DCE18C93C031},
    {0x17D76F3525103C10, 0xFEE32BE89A116330}, {0x19D5048A4E731EE1, 0xFEB17F644BC6007A}, {0x1BD2328B881E1EB2, 0xFE7BD81B538095EB},
    {0x1DCEF1441CB33C7C, 0xFE4236E44E1D7AEB}, {0x1FCB38C113F67933, 0xFE049CA5C02BEE1C}, {0x21C701115299AC14, 0xFDC30A5612540452},
    {0x23C24245BA00E550, 0xFD7D80FB8D7D0738}, {0x25BCF47147FEDDDF, 0xFD3401AC56B45313}, {0x27B70FA93688F5A9, 0xFCE68D8E6AD4C400},
    {0x29B08C051B624122, 0xFC9525D799EEC40C}, {0x2BA9619F07BD27AF, 0xFC3FCBCD82710C95}, {0x2DA18893A7D31458, 0xFBE680C58C122E3F},
    {0x2F98F9026271BA5D, 0xFB894624E27AF3DF}, {0x318FAB0D787D6F7E, 0xFB281D606FB1B5B8}, {0x338596DA24681DEB, 0xFAC307FCD646B34E},
    {0x357AB490B99C5007, 0xFA5A078E6B418B31}, {0x376EFC5CC3DBD846, 0xF9ED1DB92FCFE8F5}, {0x3962666D269197B7, 0xF97C4C30CAB582AC},
    {0x3B54EAF43C15E5EA, 0xF90794B8817D801E}, {0x3D468227F4E51D2A, 0xF88EF923316D66F6}, {0x3F372441F6C7CE25, 0xF8127B534839A816},
    {0x4126C97FBBEC1E72, 0xF7921D3ABC7BEB50}, {0x43156A22B1EFD578, 0xF70DE0DB05EB3790}, {0x4502FE7058DA9BAC, 0xF685C845155616B1},
    {0x46EF7EB26207F01B, 0xF5F9D5994C5ED502}, {0x48DAE336CF0058BC, 0xF56A0B0774F9FD94}, {0x4AC5245010415206, 0xF4D66ACEB8AF3551},
    {0x4CAE3A5523F382C0, 0xF43EF73D979C97DF}, {0x4E961DA1B48EB926, 0xF3A3B2B1DF3CBA35}, {0x507CC696376B36DB, 0xF3049F98A0EF77E1},
    {0x52622D980B3FD15D, 0xF261C06E2845B0BB}, {0x54464B11968C6D05, 0xF1BB17BDF1101DFB}, {0x5629177265F058EC, 0xF110A8229D316653},
    {0x580A8B2F4A6C1259, 0xF0627445EA3399E3}, {0x59EA9EC2778DF6AF, 0xEFB07EE0A6A13F9B}, {0x5BC94AABA1896B28, 0xEEFACABAA7221EB3},
    {0x5DA687701B380210, 0xEE415AAABB5BEFBE}, {0x5F824D9AF404255C, 0xED843196A29721E3}, {0x615C95BD15BCCF16, 0xECC352730027E18F},
    {0x6335586D6251D835, 0xEBFEC0434F9B8F1E}, {0x650C8E48D17866FB, 0xEB367E19D8AAD4A4}, {0x66E22FF28E37064A, 0xEA6A8F17A2F08B26},
    {0x68B636141458EFB6, 0xE99AF66C6965A058}, {0x6A88995D4DC81290, 0xE8C7B7568DA22EFD}, {0x6C595284AFCD6281, 0xE7F0D5230AE3FCD5},
    {0x6E285A475836F8AA, 0xE716532D68DA9210}, {0x6FF5A9692A6392C1, 0xE63834DFAE391F08}, {0x71C138B4EC32FBEF, 0xE5567DB2530E6604},
    {0x738B00FC62DAEBB3, 0xE471312C32E2DF98}, {0x7552FB186F9FE77D, 0xE38852E27E9D5140}, {0x77191FE92C71B40C, 0xE29BE678AE2E0E82},
    {0x78DD6856086AE434, 0xE1ABEFA072011E0E}, {0x7A9FCD4DE43312FB, 0xE0B87219A4377CF8}, {0x7C6047C72E435792, 0xDFC171B239A7BB33},
    {0x7E1ED0BFFF0C8208, 0xDEC6F24632A62D4A}, {0x7FDB613E34FEB036, 0xDDC8F7BF8B94F037}, {0x8195F24F9071CAAC, 0xDCC786162D3BFD0C},
    {0x834E7D09CF6E7A10, 0xDBC2A14FDCE98B24}, {0x8504FA8AC95725C5, 0xDABA4D802C5B0044}, {0x86B963F88A708D30, 0xD9AE8EC8696EAF16},
    {0x886BB2816F498D87, 0xD89F69578D9EA530}, {0x8A1BDF5C4001A679, 0xD78CE16A2D44CAC1}, {0x8BC9E3C84B6DD0A7, 0xD676FB4A66A896D0},
    {0x8D75B90D821B394E, 0xD55DBB4FD0D69BD5}, {0x8F1F587C912F7720, 0xD44125DF6A423151}, {0x90C6BB6EFD25CCBD, 0xD3213F6B87317FDC},
    {0x926BDB473C690DF0, 0xD1FE0C73BFF435FE}, {0x940EB170D1C9BD2B, 0xD0D79184DEE52CE9}, {0x95AF376066CFF783, 0xCFADD338CE374526},
    {0x974D6693E5E8C5D5, 0xCE80D636858DC3E5}, {0x98E93892946E6A63, 0xCD509F31F7607AAB}, {0x9A82A6ED2C8B42CC, 0xCC1D32EBFE2C03B1},
    {0x9C19AB3DF6F6D6CC, 0xCAE69632496E5E4E}, {0x9DAE3F28E48CACD8, 0xC9ACCDDF4A703762}, {0x9F405C5BA7BC7E36, 0xC86FDEDA20DB2AAF},
    {0xA0CFFC8DCDD364CB, 0xC72FCE16871D4ABB}, {0xA25D1980D81D9D8F, 0xC5ECA094BE9A3DB1}, {0xA3E7AD0054E07B00, 0xC4A65B617BAA3E80},
    {0xA56FB0E1F82C23CD, 0xC35D0395D1675231}, {0xA6F51F05B484BA57, 0xC2109E571D490253}, {0xA877F155D3628A7D, 0xC0C130D6F28EEDEE},
    {0xA9F821C70D88DB98, 0xBF6EC053057A837E}, {0xAB75AA58A3330562, 0xBE195215165836DF}, {0xACF0851474176705, 0xBCC0EB72DC588730},
    {0xAE68AC0F173FE052, 0xBB6591CDF0392929}, {0xAFDE1967F2B76DB1, 0xBA074A93B6BEAB55}, {0xB150C749530C8825, 0xB8A61B3D4AFEEA39},
    {0xB2C0AFE882A7EB42, 0xB742094F687CAB4A}, {0xB42DCD85E0F763D9, 0xB5DB1A5A5514B63E}, {0xB5981A6CF96C4A92, 0xB47153F9CABCC504},
    {0xB6FF90F49A4D4E8E, 0xB304BBD4E114A364}, {0xB8642B7EEB5B34BC, 0xB195579DF6C9D810}, {0xB9C5E47984483160, 0xB0232D129ACE3180},
    {0xBB24B65D830181D3, 0xAEAE41FB756191D4}, {0xBC809BAFA1CAED77, 0xAD369C2C30EF558F}, {0xBDD98F004D2BD557, 0xABBC418362BFB1A7},
    {0xBF2F8AEBB9AD7AC8, 0xAA3F37EA737D663C}, {0xC0828A19F96A2616, 0xA8BF8555879023D1}, {0xC1D2873F116CD6F9, 0xA73D2FC3674C0197},
    {0xC31F7D1B0EE1295E, 0xA5B83D3D66F66421}, {0xC469667A1C1319B2, 0xA430B3D74EA0B457}, {0xC5B03E34953E54C6, 0xA2A699AF41D9474F},
    {0xC6F3FF2F1D2CC003, 0xA119F4EDA732D837}, {0xC834A45AB1A3E76C, 0x9F8ACBC50FA2F641}, {0xC97228B4BFA0FFD2, 0x9DF924721DB7C914},
    {0xCAAC874737632C2B, 0x9C65053B6CA58EE0}, {0xCBE3BB28A043B5F8, 0x9ACE7471772C37ED}, {0xCD17BF7C2C5BE958, 0x9935786E7E558405},
    {0xCE488F71CBF84623, 0x979A1796700C06C8}, {0xCF76264640D8B84D, 0x95FC5856CD8B7886}, {0xD0A07F43313D8A91, 0x945C412691AAB9E0},
    {0xD1C795BF3AC0C721, 0x92B9D88616FFF10C}, {0xD2EB651E04FBBB0C, 0x911524FEFDDF282C}, {0xD40BE8D053F851B1, 0x8F6E2D241233D4AD},
    {0xD5291C541A6DFE83, 0x8DC4F7913135B064}, {0xD642FB348BC9EC28, 0x8C198AEB2EF94D7D}, {0xD759810A2E0228D4, 0x8A6BEDDFBBDCCF03},
    {0xD86CA97AEB338892, 0x88BC272549D1304E}, {0xD97C703A2309F701, 0x870A3D7AF1808637}, {0xDA88D108BBF2F2EB, 0x855637A85751A56C},
    {0xDB91C7B53419EEE7, 0x83A01C7D904999DA}, {0xDC97501BB22E530E, 0x81E7F2D306CB5BB9}, {0xDD99662615F2DCBE, 0x802DC1895F362F17},
    {0xDE9805CC08961A1C, 0x7E718F895C631B89}, {0xDF932B130CD3BFF4, 0x7CB363C3C401EA01}, {0xE08AD20E8EDE9982, 0x7AF3453142D6174A},
    {0xE17EF6DFF412D268, 0x79313AD250D42A4C}, {0xE26F95B6AA705C17, 0x776D4BAF151FDD8B}, {0xE35CAAD037DD30B7, 0x75A77ED749EB8BF8},
    {0xE4463278492F368C, 0x73DFDB6220395196}, {0xE52C2908C0FD87B0, 0x7216686E237E50E3}, {0xE60E8AE9C638E2D6, 0x704B2D211D288E81},
    {0xE6ED5491D28B0AC0, 0x6E7E30A7F807D507}, {0xE7C88285C07CDADD, 0x6CAF7A36A39A1355}, {0xE8A01158D962D884, 0x6ADF1107F73BA830},
    {0xE973FDACE3100910, 0x690CFC5D953C0E7D}, {0xEA4444322D4ED617, 0x6739437FCDD75DAA}, {0xEB10E1A79F1FC9D6, 0x6563EDBD82151274},
    {0xEBD9D2DAC3BDEED5, 0x638D026C068C948B}, {0xEC9F14A7D7689EBD, 0x61B488E7060FEDF8}, {0xED60A3F9D3F28D27, 0x5FDA8890643D29A5},
    {0xEE1E7DCA7D15DC36, 0x5DFF08D01FF6CEBE}, {0xEED89F226C8D09A7, 0x5C22111435C3EF06}, {0xEF8F05191DF083F0, 0x5A43A8D082183EA3},
    {0xF041ACD4FA58B802, 0x5863D77EA384AC3F}, {0xF0F0938B63C46917, 0x5682A49DDCD0F0BA}, {0xF19BB680C04324FF, 0x54A017B2F6FE8E0D},
    {0xF243130884E3A83C, 0x52BC38482335B549}, {0xF2E6A6854066063A, 0x50D70DECDC9C8C03}, {0xF3866E68A5B16ACE, 0x4EF0A035CA1949D3},
    {0xF4226833960D4B32, 0x4D08F6BC9FFFA6D2}, {0xF4BA91762B1DDD94, 0x4B20192001AA1472}, {0xF54EE7CFC0A3AF45, 0x49360F0362FF3A39},
    {0xF5DF68EEFDFE328A, 0x474AE00EE9E43058}, {0xF66C1291DF711E0A, 0x455E93EF4F9BF24F}, {0xF6F4E285BF2C78B9, 0x43713255C2148414},
    {0xF779D6A75E172E2C, 0x4182C2F7C52244A8}, {0xF7FAECE2EC5C0823, 0x3F934D8F13A9E902}, {0xF878233411B8EB17, 0x3DA2D9D980B99AD0},
    {0xF8F177A5F5903497, 0x3BB16F98D891B690}, {0xF966E85346BC1B1C, 0x39BF1692C19DA4E2}, {0xF9D873664323F01E, 0x37CBD6909D5D4B3D},
    {0xFA461718BF132604, 0x35D7B75F693F904E}, {0xFAAFD1B42C51FC95, 0x33E2C0CF9F6E70A3}, {0xFB15A191A0FFB792, 0x31ECFAB5178D206F},
    {0xFB778519DE2E4405, 0x2FF66CE6E768B76D}, {0xFBD57AC5563F31D8, 0x2DFF1F3F439BE420}, {0xFC2F811C3301E845, 0x2C07199B602623E0},
    {0xFC8596B65B92FCA6, 0x2A0E63DB50F6FD57}, {0xFCD7BA3B79FC941F, 0x281505E1EA6DBB48}, {0xFD25EA630097B9AC, 0x261B0794A1CE258F},
    {0xFD7025F42F2E9307, 0x242070DB6DAAB69E}, {0xFDB66BC617DF5FE0, 0x222549A0A644CBBA}, {0xFDF8BABFA3C02FD4, 0x202999D0E5E34E87},
    {0xFE3711D797433C9F, 0x1E2D695AE920567A}, {0xFE717014965BD6F7, 0x1C30C02F6F2E4109}, {0xFEA7D48D2863D569, 0x1A33A6411A14BF70},
    {0xFEDA3E67BBC175C2, 0x183623844EE65932}, {0xFF08ACDAA94DA251, 0x16383FEF15EEE268}, {0xFF331F2C377A8D76, 0x143A0378FADB652E},
    {0xFF5994B29D3A96E3, 0x123B761AECDBFD8F}, {0xFF7C0CD404A76EEF, 0x103C9FCF1EC02766}, {0xFF9A87068D696D61, 0x0E3D8890E70DFDC4},
    {0xFFB502D04EDF121B, 0x0C3E385CA014EB78}, {0xFFCB7FC75A04A6F9, 0x0A3EB72F87FC4C7B}, {0xFFDDFD91BB1BFB55, 0x083F0D07A0CE7FFB},
    {0xFFEC7BE57B143286, 0x063F41E39080EAD3}, {0xFFF6FA88A0B19FC3, 0x043F5DC280F96A66}, {0xFFFD79513175AAC5, 0x023F68A40011B7AA},
    {0xFFFFF8253246B984, 0x003F6A87DF993A72},
};

namespace {

// A value in [0, 1): the sum of limb[i] × 2^(-64 (i + 1)); u = 2^(-64 N) is its unit.
template <int N>
struct Fixed {
    std::uint64_t limb[N];
};

template <int N>
constexpr Fixed<N> zero() {
    Fixed<N> z{};
    for (int i = 0; i < N; ++i) z.limb[i] = 0;
    return z;
}

// a - b, for a >= b; with a = 0 it gives 1 - b (the borrow out of the top is dropped).
template <int N>
constexpr Fixed<N> minus(const Fixed<N>& a, const Fixed<N>& b) {
    Fixed<N> r{};
    std::uint64_t borrow = 0;
    for (int i = N - 1; i >= 0; --i) {
        const std::uint64_t d = a.limb[i] - b.limb[i];
        const std::uint64_t out = (a.limb[i] < b.limb[i] ? 1u : 0u) + (d < borrow ? 1u : 0u);
        r.limb[i] = d - borrow;
        borrow = out;
    }
    return r;
}

// a + b, for a sum below 1.
template <int N>
constexpr Fixed<N> plus(const Fixed<N>& a, const Fixed<N>& b) {
    Fixed<N> r{};
    std::uint64_t carry = 0;
    for (int i = N - 1; i >= 0; --i) {
        const std::uint64_t s = a.limb[i] + b.limb[i];
        const std::uint64_t out = (s < a.limb[i] ? 1u : 0u) + (s + carry < s ? 1u : 0u);
        r.limb[i] = s + carry;
        carry = out;
    }
    assert(carry == 0);
    return r;
}

// k units.
template <int N>
constexpr Fixed<N> units(std::uint64_t k) {
    Fixed<N> r = zero<N>();
    r.limb[N - 1] = k;
    return r;
}

template <int N>
constexpr bool less(const Fixed<N>& a, const Fixed<N>& b) {
    for (int i = 0; i < N; ++i) {
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i];
    }
    return false;
}

// a ÷ d truncated, 0 < d < 2^32, by 32-bit digits so that no step needs a 128-bit division.
template <int N>
constexpr Fixed<N> divided(const Fixed<N>& a, std::uint64_t d) {
    Fixed<N> r{};
    std::uint64_t rest = 0;
    for (int i = 0; i < N; ++i) {
        const std::uint64_t high = (rest << 32) | (a.limb[i] >> 32);
        rest = high % d;
        const std::uint64_t low = (rest << 32) | (a.limb[i] & 0xffffffffu);
        rest = low % d;
        r.limb[i] = ((high / d) << 32) | (low / d);
    }
    return r;
}

// a × b exactly from 32-bit halves, for tables built by the compiler.
constexpr WideProduct constantProduct(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = 0xffffffffu;
    const std::uint64_t ll = (a & mask) * (b & mask), lh = (a & mask) * (b >> 32);
    const std::uint64_t hl = (a >> 32) * (b & mask), hh = (a >> 32) * (b >> 32);
    const std::uint64_t middle = (ll >> 32) + (lh & mask) + (hl & mask);
    return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & mask)};
}

// a × b truncated to N limbs, below the exact product by less than one unit; also for tables built
// by the compiler. Column k of the product weighs 2^(-64 (k + 1)); limbs i and j add their
// product's low word to column i + j + 1 and its high word to column i + j. The columns are summed
// from the lowest up in three words: the column, its carry, and the carry's carry.
template <int N>
constexpr Fixed<N> constantTimes(const Fixed<N>& a, const Fixed<N>& b) {
    Fixed<N> r{};
    std::uint64_t column = 0, carry = 0, overflow = 0;
    for (int k = 2 * N - 1; k >= 0; --k) {
        for (int i = k - 1 < N - 1 ? k - 1 : N - 1; i >= 0 && k - 1 - i < N; --i) {
            const WideProduct p = constantProduct(a.limb[i], b.limb[k - 1 - i]);
            column += p.low;
            const std::uint64_t c = column < p.low ? 1u : 0u;
            carry += p.high;
            overflow += carry < p.high ? 1u : 0u;
            carry += c;
            overflow += carry < c ? 1u : 0u;
        }
        if (k < N) r.limb[k] = column;
        column = carry;
        carry = overflow;
        overflow = 0;
    }
    return r;
}

// a × b truncated to N limbs, as constantTimes; two limbs written out with the fast product.
template <int N>
Fixed<N> times(const Fixed<N>& a, const Fixed<N>& b) {
    if constexpr (N == 2) {  // the common precision, written out
        Fixed<N> r{};
        const WideProduct p00 = multiplyWide(a.limb[0], b.limb[0]), p01 = multiplyWide(a.limb[0], b.limb[1]);
        const WideProduct p10 = multiplyWide(a.limb[1], b.limb[0]), p11 = multiplyWide(a.limb[1], b.limb[1]);
        std::uint64_t third = p01.low + p10.low;
        std::uint64_t carried = third < p10.low ? 1u : 0u;
        third += p11.high;
        carried += third < p11.high ? 1u : 0u;
        std::uint64_t second = p00.low + p01.high;
        std::uint64_t top = p00.high + (second < p01.high ? 1u : 0u);
        second += p10.high;
        top += second < p10.high ? 1u : 0u;
        second += carried;
        top += second < carried ? 1u : 0u;
        r.limb[0] = top;
        r.limb[1] = second;
        return r;
    }
    return constantTimes(a, b);  // the higher precisions, rarely needed
}

// a × 2^k exactly, for a < 2^-k.
template <int N>
Fixed<N> shiftedUp(const Fixed<N>& a, int k) {
    assert(k > 0 && k < 64 && (a.limb[0] >> (64 - k)) == 0);
    Fixed<N> r{};
    for (int i = 0; i < N; ++i) r.limb[i] = (a.limb[i] << k) | (i + 1 < N ? a.limb[i + 1] >> (64 - k) : 0);
    return r;
}

// A positive double's value × 2^-shift, exactly: it must fit within the N limbs.
template <int N>
Fixed<N> fixedOfDouble(double value, int shift) {
    const std::uint64_t bits = bitsOfDouble(value);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    // value × 2^-shift = m × 2^-q; m's lowest bit is fraction bit q.
    const int q = shift + 1075 - static_cast<int>((bits >> 52) & 0x7ffu);
    assert(q - 52 >= 1 && q <= 64 * N);
    const int at = (q - 1) / 64;
    const int s = 64 * (at + 1) - q;
    Fixed<N> r = zero<N>();
    r.limb[at] = m << s;
    if (s > 11) r.limb[at - 1] = m >> (64 - s);
    return r;
}

// The nearest double to a > 0, ties to even.
template <int N>
double nearestDouble(const Fixed<N>& a) {
    int i = 0;
    while (a.limb[i] == 0) ++i;
    const int z = std::countl_zero(a.limb[i]);
    const std::uint64_t next = i + 1 < N ? a.limb[i + 1] : 0;
    const std::uint64_t top = z == 0 ? a.limb[i] : (a.limb[i] << z) | (next >> (64 - z));
    bool sticky = (next << z) != 0;
    for (int k = i + 2; k < N; ++k) sticky = sticky || a.limb[k] != 0;
    // a = top × 2^(-64 (i + 2) + 64 - z) plus the sticky rest; keep 53 bits of top.
    std::uint64_t kept = top >> 11;
    const std::uint64_t rest = top & 0x7ffu;
    if (rest > 0x400u || (rest == 0x400u && (sticky || (kept & 1u) != 0))) ++kept;
    // kept × 2^e with kept in [2^52, 2^53]; its top bit adds into the exponent field.
    const int e = 11 - 64 * (i + 1) - z;
    const auto biased = static_cast<std::uint64_t>(e + 1075 - 1);
    return doubleOfBits((biased << 52) + kept);
}

// Number of series terms after which the rest is below one unit: the first omitted term is below
// 2^-(bitsPerStep (k + 1)) / divisor(k + 1), with log2 of the divisor bounded from below by summing
// the whole part of log2 of its factors.
constexpr int termsFor(int n, int bitsPerStep, bool evenFactorials) {
    int bits = evenFactorials ? 1 : 0;  // the cosine series' factor 1/2
    int k = 0;
    for (int factor = 2;; ++factor) {
        bits += static_cast<int>(std::bit_width(static_cast<unsigned>(factor))) - 1;
        if (evenFactorials && factor % 2 == 1) continue;
        k = evenFactorials ? factor / 2 : factor;  // the term reached: s^k / k!, or y^k / (2 (2k)!)
        if (bits + bitsPerStep * k >= 64 * n + 2) return k - 1;
    }
}

// The exponential's coefficients 1/k! for k = 2 .. terms, each below its value by under 2 units,
// enough terms for arguments below 2^-Bits.
template <int N, int Bits = 5>
struct ExpSeries {
    static constexpr int terms = termsFor(N, Bits, false);
    Fixed<N> c[terms + 1];
    constexpr ExpSeries() : c{} {
        c[0] = zero<N>();
        c[1] = zero<N>();
        c[2] = zero<N>();
        c[2].limb[0] = std::uint64_t{1} << 63;
        for (int k = 3; k <= terms; ++k) c[k] = divided(c[k - 1], static_cast<std::uint64_t>(k));
    }
};

// The coefficients 1 / (2 (2k)!) of (1 - cos θ) / 2 in powers of θ², k = 1 .. terms.
template <int N>
struct HalfVersineSeries {
    static constexpr int terms = termsFor(N, 4, true);
    Fixed<N> d[terms + 1];
    constexpr HalfVersineSeries() : d{} {
        d[0] = zero<N>();
        d[1] = zero<N>();
        d[1].limb[0] = std::uint64_t{1} << 62;
        for (int k = 2; k <= terms; ++k) d[k] = divided(d[k - 1], static_cast<std::uint64_t>((2 * k - 1) * (2 * k)));
    }
};

template <int N, int Bits = 5>
constexpr ExpSeries<N, Bits> kExpSeries{};
template <int N>
constexpr HalfVersineSeries<N> kHalfVersineSeries{};

// The double nearest 0.001^x, if [v - E, v + E] decides it; 0 if not.
template <int N>
double floorPowerAt(double x) {
    // s = -x ln(b) / 256, b = kFadeFloor, < 2^-5, so that e^-s takes few terms; then b^x = (e^-s)^256.
    Fixed<N> constant{};
    for (int i = 0; i < N; ++i) constant.limb[i] = kLnFloorOver256[i];
    const Fixed<N> s = times(fixedOfDouble<N>(x, 0), constant);  // below by < 2 units
    // e^-s = 1 - s (1 - s Q), Q = c2 - s (c3 - s (c4 - ...)); every partial value lies in (0, 1).
    const ExpSeries<N>& series = kExpSeries<N>;
    Fixed<N> q = series.c[ExpSeries<N>::terms];
    for (int k = ExpSeries<N>::terms - 1; k >= 2; --k) q = minus(series.c[k], times(s, q));
    const Fixed<N> r = minus(zero<N>(), times(s, q));
    Fixed<N> w = minus(zero<N>(), times(s, r));  // within 5 units of e^-s
    // Eight squarings double the relative error each and add a unit each: the absolute error of
    // the result is below 256 × 5 × v + 255 units (v <= w_i), so 2^12 units bound it.
    for (int k = 0; k < 8; ++k) w = times(w, w);
    const Fixed<N> e = units<N>(std::uint64_t{1} << 12);
    const double low = nearestDouble(minus(w, e));
    const double high = nearestDouble(plus(w, e));
    return low == high ? low : 0.0;
}

// e^(-i/256) for i = 1 .. 1768 (t < ln(1000) < 1769/256), to 128 bits, each within 2 units: the
// powers of e^(-1/256), formed at 192 bits (1768 steps of under 2 units there stay far below one
// unit at 128 bits) and truncated.
struct PowerSteps {
    static constexpr int count = ::kPowerSteps;
    Fixed<2> step[count];
    constexpr PowerSteps() : step{} {
        // e^(-1/256) = 1 - r (1 - r Q) at r = 2^-8, as the evaluation below forms it.
        constexpr int terms = ExpSeries<3, 8>::terms;
        const ExpSeries<3, 8>& series = kExpSeries<3, 8>;
        Fixed<3> r = zero<3>();
        r.limb[0] = std::uint64_t{1} << 56;
        Fixed<3> q = series.c[terms];
        for (int k = terms - 1; k >= 2; --k) q = minus(series.c[k], constantTimes(r, q));
        const Fixed<3> first = minus(zero<3>(), constantTimes(r, minus(zero<3>(), constantTimes(r, q))));
        Fixed<3> power = first;
        for (int i = 1; i < count; ++i) {
            step[i].limb[0] = power.limb[0];
            step[i].limb[1] = power.limb[1];
            power = constantTimes(power, first);
        }
    }
};

constexpr PowerSteps kSteps{};

// t = -x ln(b) = i/256 + r with 0 <= r < 2^-8 at 128 bits, for the power's two lowest precisions:
// sets i (<= 1768) and returns r, below t - i/256 by less than 16 units.
// -ln(b) / 8 to 128 bits, the embedded constant moved up five bits: its high and low words.
const std::uint64_t kLnFloorOver8High = (kLnFloorOver256[0] << 5) | (kLnFloorOver256[1] >> 59);
const std::uint64_t kLnFloorOver8Low = (kLnFloorOver256[1] << 5) | (kLnFloorOver256[2] >> 59);

Fixed<2> reducedPower(double x, int& i) {
    // t / 8 = x × (-ln(b) / 8).
    const Fixed<2> constant{{kLnFloorOver8High, kLnFloorOver8Low}};
    const Fixed<2> eighth = times(fixedOfDouble<2>(x, 0), constant);  // below by < 2 units, < 0.8635
    i = static_cast<int>(eighth.limb[0] >> 53);                       // floor(256 t) <= 1768
    Fixed<2> rest = eighth;
    rest.limb[0] &= (std::uint64_t{1} << 53) - 1;
    return shiftedUp(rest, 3);  // t - i/256 < 2^-8, below by < 16 units
}

// The power's table normalized for the fastest precision: top[i] is the 128-bit entry's first
// 64 significant bits, so that e^(-i/256) × 2^shift[i] exceeds it by less than 1.001 (the
// entry's 2 units, moved up by at most 9 bits, and the truncation to one word).
struct NormalizedSteps {
    std::uint64_t top[kPowerSteps];
    std::int32_t shift[kPowerSteps];
    constexpr NormalizedSteps() : top{}, shift{} {
        top[0] = std::uint64_t{1} << 63;  // exactly 1
        shift[0] = 63;
        for (int i = 1; i < kPowerSteps; ++i) {
            const std::uint64_t high = kSteps.step[i].limb[0], low = kSteps.step[i].limb[1];
            const int z = std::countl_zero(high);
            top[i] = z == 0 ? high : (high << z) | (low >> (64 - z));
            shift[i] = 64 + z;
        }
    }
};

constexpr NormalizedSteps kNormalizedSteps{};

// Truncated 2^64 / k!, below it by less than one unit (no k! from 3 on divides 2^64).
constexpr std::uint64_t inverseFactorial(int k) {
    std::uint64_t f = 1;
    for (int m = 2; m <= k; ++m) f *= static_cast<std::uint64_t>(m);
    return ~std::uint64_t{0} / f;
}

// Truncated 2^k / d, for a quotient below 2^64 (1 < d < 2^32), by long division.
constexpr std::uint64_t scaledInverse(int k, std::uint64_t d) {
    std::uint64_t quotient = 0, rest = 1;
    for (int i = 0; i < k; ++i) {
        rest <<= 1;
        quotient <<= 1;
        if (rest >= d) {
            rest -= d;
            quotient |= 1u;
        }
    }
    return quotient;
}

// The fastest precision's series coefficients, each at the scale its step takes ([k]: 2^-k).
constexpr std::uint64_t kInverse3 = inverseFactorial(3), kInverse4 = inverseFactorial(4);
constexpr std::uint64_t kInverse5 = inverseFactorial(5), kInverse6 = inverseFactorial(6);
constexpr std::uint64_t kInverse7 = inverseFactorial(7);
constexpr std::uint64_t kSixth66 = scaledInverse(66, 6), kTwentyFourth67 = scaledInverse(67, 24);
constexpr std::uint64_t kHundredTwentieth70 = scaledInverse(70, 120);

// The high word of a × b: a × b × 2^-64 in units 2^-64, truncated.
inline std::uint64_t high(std::uint64_t a, std::uint64_t b) { return multiplyWide(a, b).high; }

// The double nearest m × 2^-shift if [m - e, m + e] (e >= 1) rounds to one double, else 0. Both
// ends must lie in one binade and round half up to the same 53 bits: then the interval lies in
// one rounding cell, and the exact value in it, never a midpoint, rounds to that double.
// An interval reaching 0 or 2^64 gives up.
inline double decided(std::uint64_t m, std::uint64_t e, std::int32_t shift) {
    if (m <= e || m > ~std::uint64_t{0} - e) return 0.0;
    const std::uint64_t low = m - e, high = m + e;
    const int zeros = std::countl_zero(high);
    const int k = 11 - zeros;  // bits below the double's last
    if (k < 1 || std::countl_zero(low) != zeros) return 0.0;
    const std::uint64_t lowRounded = (low >> k) + ((low >> (k - 1)) & 1u);
    const std::uint64_t highRounded = (high >> k) + ((high >> (k - 1)) & 1u);
    if (lowRounded != highRounded) return 0.0;
    // lowRounded × 2^(k - shift), lowRounded in [2^52, 2^53]: its top bit adds into the exponent.
    const auto biased = static_cast<std::uint64_t>(k - shift + 52 + 1023 - 1);
    return doubleOfBits((biased << 52) + lowRounded);
}

// t = -x ln(b) = i/256 + r for the fastest precision: sets i (<= 1768) and returns r × 2^64
// (< 2^56), below the exact value by less than 1 + 2^-40. With x = m 2^-q (m of 53 bits,
// 53 <= q <= 93) and the constant -ln(b) / 8 to 128 bits, C: t / 8 = m C 2^-(128 + q), of which
// the top two words W are kept, so that 256 t = W 2^-(q + 53); the constant's and the dropped
// word's shares are below 2^-113 in t.
std::uint64_t reducedPowerWord(double x, int& i) {
    const std::uint64_t c1 = kLnFloorOver8High, c0 = kLnFloorOver8Low;
    const std::uint64_t bits = bitsOfDouble(x);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int q = 1075 - static_cast<int>((bits >> 52) & 0x7ffu);
    const WideProduct top = multiplyWide(m, c1);
    const std::uint64_t w1 = top.low + multiplyWide(m, c0).high;
    const std::uint64_t w2 = top.high + (w1 < top.low ? 1u : 0u);  // W = w2 2^64 + w1 < 2^117
    if (q >= 67) {  // 256 t < 1 (w2 < 2^53 <= 2^(q - 11)): r 2^64 = W 2^-(q - 3)
        i = 0;
        return w2 >> (q - 67);
    }
    // i = W >> (q + 53) = w2 >> (q - 11); r 2^64 = (W mod 2^(q + 53)) >> (q - 3)
    i = static_cast<int>(w2 >> (q - 11));
    return ((w2 & ((std::uint64_t{1} << (q - 11)) - 1)) << (67 - q)) | (w1 >> (q - 3));
}

// The fastest precision of floorPower, in single words: e^-r = 1 - d with d from its series to
// r^6, and b^x = e^(-i/256) (1 - d) with the table entry normalized to 64 significant bits, so
// that the error bound is relative to b^x (> 0.001). Units: u = 2^-64 for r and d, U = 2^-shift
// for the result. Returns 0 when undecided.
double floorPowerFast(double x) {
    int i = 0;
    const std::uint64_t r = reducedPowerWord(x, i);  // below the exact r by < 1 + 2^-40 u
    // d = r - r (r (1/2 - r (1/6 - r (1/24 - r (1/120 - r / 720))))), the Horner steps each
    // within 2.01 u of the exact polynomial at r (their coefficient's unit and the truncation,
    // the step before's error shrunk by r < 2^-8), the last two within 1.01 u. The polynomial at
    // the word differs from it at the exact r by < 1.001 u (slope <= 1) and from 1 - e^-r by the
    // series' rest, r^7 / 7! < 2^-4 u: d is within 1.01 + 1.001 + 0.0625 < 2.08 u of 1 - e^-r.
    std::uint64_t q = kInverse6;
    q = kInverse5 - high(r, q);
    q = kInverse4 - high(r, q);
    q = kInverse3 - high(r, q);
    q = (std::uint64_t{1} << 63) - high(r, q);
    const std::uint64_t d = r - high(r, high(r, q));
    // v = T - T d against (T + tau)(1 - D), tau < 1.001 U, |d - D| < 2.08 u, T < 2^64 U, and the
    // product's truncation below one unit: |v - b^x| < 1.001 + 2.08 + 1 < 5 U.
    const std::uint64_t t = kNormalizedSteps.top[i];
    return decided(t - high(t, d), 5, kNormalizedSteps.shift[i]);
}

// The second precision of floorPower, with the same table: b^x = e^-t, t = -x ln(b) = i/256 + r
// with r < 2^-8, e^-t = e^(-i/256) e^-r, and e^-r from a dozen terms.
double floorPowerWide(double x) {
    int i = 0;
    const Fixed<2> r = reducedPower(x, i);
    constexpr int terms = ExpSeries<2, 8>::terms;
    const ExpSeries<2, 8>& series = kExpSeries<2, 8>;
    Fixed<2> q = series.c[terms];
    for (int k = terms - 1; k >= 2; --k) q = minus(series.c[k], times(r, q));
    // e^-r = 1 - r (1 - r Q): within 5 units of e^-r at the r formed (the series' rest included),
    // and e^-r moves by at most r's 16 units: 21 units. The table's 2 units and the product's one
    // add: 21 + 2 + 1 = 24 < 2^5 units from b^x.
    const Fixed<2> w = minus(zero<2>(), times(r, minus(zero<2>(), times(r, q))));
    const Fixed<2> v = i == 0 ? w : times(kSteps.step[i], w);
    const Fixed<2> e = units<2>(std::uint64_t{1} << 5);
    const double low = nearestDouble(minus(v, e));
    const double high = nearestDouble(plus(v, e));
    return low == high ? low : 0.0;
}

// The fastest precision of cosine, in single words: angle = j/128 + r with 0 <= r < 2^-7,
// cos(angle) = cos(j/128) (1 - K) - sin(j/128) sin r with K = 1 - cos r, both from short series
// in y = r^2 < 2^-14. Each word carries its value at a scale of its own, [k] standing for units
// of 2^-k, so that only the table's entries and the last step lose a whole unit u = 2^-64. The
// bound is absolute: the smallest cosines (about pi/2) are left undecided. Returns 2 then.
double cosineFast(double angle) {
    // 128 angle = mantissa 2^-shift (53 bits, 44 <= shift <= 85): j = floor(128 angle) <= 402 and
    // r [71] = frac(128 angle) 2^64, exact from angle = 2^-19 on (shift <= 64), truncated below.
    const std::uint64_t bits = bitsOfDouble(angle);
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 1075 - 7 - static_cast<int>((bits >> 52) & 0x7ffu);
    int j = 0;
    std::uint64_t r = 0;
    if (shift >= 64) {
        r = mantissa >> (shift - 64);
    } else {
        j = static_cast<int>(mantissa >> shift);
        r = (mantissa & ((std::uint64_t{1} << shift) - 1)) << (64 - shift);
    }
    const std::uint64_t y = high(r, r);  // [78], within 1 [78] of the word's r^2
    // K [78] = y (1/2 - y (1/24 - y / 720)), the inner factors at [67] and [64] within 2.01 [67]
    // and 1.0001 u: within 2.5 [78] of the polynomial at r^2, whose rest, r^8 / 8!, is < 2^-7.3 u.
    // With r's truncation (slope sin r < 2^-7): K within 0.007 u of 1 - cos r.
    const std::uint64_t k1 = kTwentyFourth67 - (high(y, kInverse6) >> 11);
    const std::uint64_t k0 = (std::uint64_t{1} << 63) - (high(y, k1) >> 17);
    const std::uint64_t versine = high(y, k0);
    // sin r [71] = r - r y (1/6 - y (1/120 - y / 5040)), the factors at [70], [66], [80], [87]
    // each within a few of their units; the last shift's truncation and r's: within 2.01 [71],
    // 2^-6 u (the rest, r^9 / 9!, is below 2^-17 u).
    const std::uint64_t s1 = kHundredTwentieth70 - (high(y, kInverse7) >> 8);
    const std::uint64_t s0 = kSixth66 - (high(y, s1) >> 18);
    const std::uint64_t sine = r - (high(r, high(y, s0)) >> 16);
    // X [78] = |cos a_j| K within 0.5 [78] (entry) + 0.007 u + 1 [78]; Z [71] = sin a_j sin r
    // within 2^-7 u (entry) + 2^-6 u + 1 [71]. Both summed at [70] (each shift within 2^-6 u) and
    // moved to u, truncated once: |cos(angle)| is within 1 (entry) + 1 (last truncation) + 0.07
    // < 3 u of the magnitude m.
    const std::uint64_t c = kAngleStepValues[j][0];
    const std::uint64_t x = high(c, versine) >> 8;
    const std::uint64_t z = high(kAngleStepValues[j][1], sine) >> 1;
    if (j >= 202) {  // cos(j/128) < 0: cos(angle) = -(|cos a_j| - X + Z)
        std::uint64_t m = 0;
        if (z >= x) {
            m = c + ((z - x) >> 6);
            if (m < c) return 2.0;  // |cos| within 2^-63 of 1, about pi
        } else {
            m = c - ((x - z) >> 6);
        }
        const double v = decided(m, 3, 64);
        return v == 0.0 ? 2.0 : -v;
    }
    const std::uint64_t subtracted = (x + z) >> 6;  // x + z < 2^55 + 2^63
    if (c >= subtracted) {
        const std::uint64_t m = c - subtracted;
        // |cos| <= 1: an interval reaching 2^64 u rounds as its part up to 1 does.
        if (m > ~std::uint64_t{0} - 3) return doubleOfWord(m - 3, -64) == 1.0 ? 1.0 : 2.0;
        const double v = decided(m, 3, 64);
        return v == 0.0 ? 2.0 : v;
    }
    const double v = decided(subtracted - c, 3, 64);
    return v == 0.0 ? 2.0 : -v;
}

// The double nearest cos(angle), if [v - E, v + E] decides it; 2 (no cosine) if not.
template <int N>
double cosineAt(double angle) {
    // h(θ) = (1 - cos θ) / 2 = sin²(θ/2) from its series at θ = angle / 16, then four doublings
    // h(2θ) = 4 h (1 - h); cos(angle) = 1 - 2 h(angle).
    const Fixed<N> theta = fixedOfDouble<N>(angle, 4);  // exact, below 0.2
    const Fixed<N> y = times(theta, theta);             // below 2^-4
    const HalfVersineSeries<N>& series = kHalfVersineSeries<N>;
    Fixed<N> p = series.d[HalfVersineSeries<N>::terms];
    for (int k = HalfVersineSeries<N>::terms - 1; k >= 1; --k) p = minus(series.d[k], times(y, p));
    Fixed<N> h = times(y, p);  // within 3 units
    // Each doubling's input is sin² of an angle below pi/4, so h < 1/2 and 4 h (1 - h) < 1; the
    // error grows at most fourfold, plus four units: 256 × 3 + 340 < 2^11 units after four.
    for (int k = 0; k < 4; ++k) h = shiftedUp(times(h, minus(zero<N>(), h)), 2);
    const Fixed<N> e = units<N>(std::uint64_t{1} << 11);
    Fixed<N> half = zero<N>();
    half.limb[0] = std::uint64_t{1} << 63;
    const Fixed<N> hLow = minus(h, e);
    const Fixed<N> hHigh = plus(h, e);
    // cos = 2 (1/2 - h): decided when the whole interval lies on one side of 1/2 and rounds alike.
    if (less(hHigh, half)) {
        const double low = nearestDouble(minus(half, hHigh));
        const double high = nearestDouble(minus(half, hLow));
        return low == high ? 2 * low : 2.0;
    }
    if (less(half, hLow)) {
        const double low = nearestDouble(minus(hLow, half));
        const double high = nearestDouble(minus(hHigh, half));
        return low == high ? -2 * low : 2.0;
    }
    return 2.0;
}

// floorPower at precision level alone (0 .. kRoundingLevels - 1), 0 when it does not decide.
double floorPowerAtLevel(double x, int level) {
    switch (level) {
        case 0: return floorPowerFast(x);
        case 1: return floorPowerWide(x);
        case 2: return floorPowerAt<6>(x);
        default: return floorPowerAt<20>(x);
    }
}

// cosine at precision level alone, 2 when it does not decide.
double cosineAtLevel(double angle, int level) {
    switch (level) {
        case 0: return cosineFast(angle);
        case 1: return cosineAt<2>(angle);
        case 2: return cosineAt<6>(angle);
        default: return cosineAt<20>(angle);
    }
}

}  // namespace

double floorPowerFrom(double x, int first) {
    assert((x == 0 || (x >= 0x1p-40 && x < 1)) && first >= 0 && first < kRoundingLevels);
    if (x == 0) return 1.0;  // exact, and outside the fixed-point range below
    double v = 0.0;
    // 1280 bits, the last level, decide every argument: no double's value lies so near a midpoint.
    for (int level = first; v == 0.0 && level < kRoundingLevels; ++level) v = floorPowerAtLevel(x, level);
    assert(v != 0.0);
    return v;
}

double cosineFrom(double angle, int first) {
    assert((angle == 0 || (angle >= 0x1p-40 && angle <= 3.141592653589793)) && first >= 0 && first < kRoundingLevels);
    if (angle == 0) return 1.0;
    double v = 2.0;
    for (int level = first; v == 2.0 && level < kRoundingLevels; ++level) v = cosineAtLevel(angle, level);
    assert(v != 2.0);
    return v;
}

double floorPower(double x) { return floorPowerFrom(x, 0); }

void powerStep(int i, std::uint64_t limbs[2]) {
    assert(i >= 1 && i < kPowerSteps);
    limbs[0] = kSteps.step[i].limb[0];
    limbs[1] = kSteps.step[i].limb[1];
}

double cosine(double angle) { return cosineFrom(angle, 0); }

bool floorPowerDecidedAt(double x, int level) {
    assert((x == 0 || (x >= 0x1p-40 && x < 1)) && level >= 0 && level < kRoundingLevels);
    return x == 0 || floorPowerAtLevel(x, level) != 0.0;
}

bool cosineDecidedAt(double angle, int level) {
    assert((angle == 0 || (angle >= 0x1p-40 && angle <= 3.141592653589793)) && level >= 0 && level < kRoundingLevels);
    return angle == 0 || cosineAtLevel(angle, level) != 2.0;
}
