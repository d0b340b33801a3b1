/*
 * Builds an invented song catalogue of a requested size from a seed, with Chinese, Japanese,
 * Korean and Western names, titles and the initials used to look them up. GenerateCatalogue first
 * makes a pool of singers, then fills one shared block of records, taking a singer from the pool
 * for each song and drawing the remaining varying fields around that singer. Random choices come
 * from a single Rng passed by reference, so the order of draws is part of the result: adding,
 * removing or moving a draw, or editing a word table, changes the output for the same seed. Names
 * grow piece by piece, so the text and its Zhuyin and pinyin initials stay in step.
 */
#include "catalogue/CatalogueGenerator.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ktv {

namespace {

// xoshiro256** seeded by splitmix64: the output depends on nothing but the seed, unlike the
// standard library's distributions, which differ between library versions.
class Rng {
public:
    // The four state words come from four different values of the running seed, and the mixing
    // steps are reversible, so no two words are equal. The state therefore can't be all zero, even
    // for seed 0; from an all-zero state Next would return 0 forever.
    explicit Rng(uint64_t seed) {
        for (uint64_t& s : m_s) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s = z ^ (z >> 31);
        }
    }
    uint64_t Next() {
        // The result is taken from the state before it is advanced. The steps below depend on each
        // other's updated values, so their order must stay as it is.
        uint64_t result = Rotl(m_s[1] * 5, 7) * 9;
        uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = Rotl(m_s[3], 45);
        return result;
    }
    // Dropping 11 bits leaves 53, exactly what a double holds without rounding. The largest result
    // is 1 - 2^-53, so scaling by a count and truncating gives a valid index.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
    // Zero is answered without a draw, which avoids a division by zero and leaves the generator's
    // state as it was. The remainder favours low values very slightly, which doesn't matter for
    // the small ranges used here.
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
    bool Chance(double p) { return Uniform() < p; }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }
    // Index into weights (any positive scale).
    template <size_t N>
    size_t Weighted(const double (&weights)[N]) {
        double total = 0;
        for (double w : weights) total += w;
        // Walks the weights, taking each one off x until x falls inside one. With {70, 20, 6, 4}
        // and x = 93, the remainders are 23 and then 3, and 3 < 6 gives index 2.
        double x = Uniform() * total;
        for (size_t i = 0; i < N; ++i) {
            if (x < weights[i]) return i;
            x -= weights[i];
        }
        // Rounding in the subtractions can leave x just at or above the last weight, so the loop
        // may end without a hit; the last index is then the right answer.
        return N - 1;
    }

private:
    // k must lie between 1 and 63, because k = 0 would shift by the full 64 bits, which is
    // undefined.
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t m_s[4];
};

// Hanzi with their Mandarin reading, one pinyin syllable per character (ü written v).
struct Piece {
    // Both views point at string literals, so a Piece can be copied or referred to for the whole
    // run of the program.
    std::string_view text;
    std::string_view pinyin;
};

// Entries are two to four characters long. ChineseTitle relies on none being shorter than two, and
// SingerName adds a suffix only to those of exactly two. The syllable count must match the
// character count, or the initials no longer line up with the text.
constexpr Piece kWords[] = {
    {"愛情", "ai qing"}, {"思念", "si nian"}, {"月亮", "yue liang"}, {"寂寞", "ji mo"}, {"朋友", "peng you"},
    {"回憶", "hui yi"}, {"夢想", "meng xiang"}, {"離開", "li kai"}, {"永遠", "yong yuan"}, {"等待", "deng dai"},
    {"眼淚", "yan lei"}, {"幸福", "xing fu"}, {"溫柔", "wen rou"}, {"天空", "tian kong"}, {"星星", "xing xing"},
    {"城市", "cheng shi"}, {"青春", "qing chun"}, {"故鄉", "gu xiang"}, {"雨天", "yu tian"}, {"晚安", "wan an"},
    {"微笑", "wei xiao"}, {"擁抱", "yong bao"}, {"告白", "gao bai"}, {"再見", "zai jian"}, {"孤單", "gu dan"},
    {"秘密", "mi mi"}, {"勇氣", "yong qi"}, {"未來", "wei lai"}, {"昨天", "zuo tian"}, {"明天", "ming tian"},
    {"今夜", "jin ye"}, {"海洋", "hai yang"}, {"玫瑰", "mei gui"}, {"花開", "hua kai"}, {"心碎", "xin sui"},
    {"傷心", "shang xin"}, {"快樂", "kuai le"}, {"時間", "shi jian"}, {"世界", "shi jie"}, {"夏天", "xia tian"},
    {"冬天", "dong tian"}, {"春天", "chun tian"}, {"秋天", "qiu tian"}, {"季節", "ji jie"}, {"風景", "feng jing"},
    {"旅行", "lv xing"}, {"遠方", "yuan fang"}, {"距離", "ju li"}, {"習慣", "xi guan"}, {"溫暖", "wen nuan"},
    {"承諾", "cheng nuo"}, {"祝福", "zhu fu"}, {"答案", "da an"}, {"方向", "fang xiang"}, {"天使", "tian shi"},
    {"情人", "qing ren"}, {"情歌", "qing ge"}, {"戀愛", "lian ai"}, {"甜蜜", "tian mi"}, {"浪漫", "lang man"},
    {"心跳", "xin tiao"}, {"相信", "xiang xin"}, {"懷念", "huai nian"}, {"放手", "fang shou"}, {"原諒", "yuan liang"},
    {"陪伴", "pei ban"}, {"煙火", "yan huo"}, {"流星", "liu xing"}, {"彩虹", "cai hong"}, {"黃昏", "huang hun"},
    {"黎明", "li ming"}, {"月光", "yue guang"}, {"陽光", "yang guang"}, {"港口", "gang kou"}, {"車站", "che zhan"},
    {"咖啡", "ka fei"}, {"電話", "dian hua"}, {"信紙", "xin zhi"}, {"舞曲", "wu qu"}, {"歌聲", "ge sheng"},
    {"夜曲", "ye qu"}, {"酒杯", "jiu bei"}, {"心事", "xin shi"}, {"緣分", "yuan fen"}, {"命運", "ming yun"},
    {"人生", "ren sheng"}, {"家鄉", "jia xiang"}, {"媽媽", "ma ma"}, {"姑娘", "gu niang"}, {"阿郎", "a lang"},
    {"海岸", "hai an"}, {"雙人", "shuang ren"}, {"一生", "yi sheng"}, {"一起", "yi qi"}, {"一半", "yi ban"},
    {"最愛", "zui ai"}, {"真心", "zhen xin"}, {"好想", "hao xiang"}, {"不要", "bu yao"}, {"不能", "bu neng"},
    {"為你", "wei ni"}, {"愛你", "ai ni"}, {"想你", "xiang ni"}, {"等你", "deng ni"}, {"給你", "gei ni"},
    {"我們", "wo men"}, {"你們", "ni men"}, {"他們", "ta men"}, {"自由", "zi you"}, {"飛翔", "fei xiang"},
    {"燃燒", "ran shao"}, {"火焰", "huo yan"}, {"心願", "xin yuan"}, {"北京", "bei jing"}, {"台北", "tai bei"},
    {"上海", "shang hai"}, {"香港", "xiang gang"}, {"東京", "dong jing"}, {"天涯", "tian ya"}, {"海角", "hai jiao"},
    {"紅塵", "hong chen"}, {"江湖", "jiang hu"}, {"英雄", "ying xiong"}, {"少年", "shao nian"}, {"女孩", "nv hai"},
    {"男孩", "nan hai"}, {"寶貝", "bao bei"}, {"溫度", "wen du"}, {"味道", "wei dao"}, {"聲音", "sheng yin"},
    {"影子", "ying zi"}, {"背影", "bei ying"}, {"窗外", "chuang wai"}, {"夜晚", "ye wan"}, {"早晨", "zao chen"},
    {"唯一", "wei yi"}, {"第一", "di yi"}, {"天天", "tian tian"}, {"慢慢", "man man"}, {"默默", "mo mo"},
    {"輕輕", "qing qing"}, {"淡淡", "dan dan"}, {"心中", "xin zhong"}, {"手心", "shou xin"}, {"眼睛", "yan jing"},
    {"嘴唇", "zui chun"}, {"長髮", "chang fa"}, {"日記", "ri ji"}, {"記得", "ji de"}, {"忘記", "wang ji"},
    {"相愛", "xiang ai"}, {"分手", "fen shou"}, {"出發", "chu fa"}, {"回家", "hui jia"}, {"流浪", "liu lang"},
    {"天堂", "tian tang"}, {"地球", "di qiu"}, {"宇宙", "yu zhou"}, {"銀河", "yin he"}, {"森林", "sen lin"},
    {"沙漠", "sha mo"}, {"雪花", "xue hua"}, {"落葉", "luo ye"}, {"櫻花", "ying hua"}, {"螢火", "ying huo"},
    {"蝴蝶", "hu die"}, {"燕子", "yan zi"}, {"鋼琴", "gang qin"}, {"吉他", "ji ta"}, {"舞台", "wu tai"},
    {"演員", "yan yuan"}, {"傳說", "chuan shuo"}, {"童話", "tong hua"}, {"故事", "gu shi"}, {"奇蹟", "qi ji"},
    {"光年", "guang nian"}, {"晴天", "qing tian"}, {"愛人", "ai ren"}, {"恩情", "en qing"}, {"歐洲", "ou zhou"},
    {"奧秘", "ao mi"}, {"二月", "er yue"}, {"安靜", "an jing"}, {"暗戀", "an lian"}, {"昂首", "ang shou"},
    {"哀愁", "ai chou"}, {"兒時", "er shi"}, {"恩愛", "en ai"}, {"偶然", "ou ran"}, {"一輩子", "yi bei zi"},
    {"不後悔", "bu hou hui"}, {"對不起", "dui bu qi"}, {"我愛你", "wo ai ni"}, {"向前走", "xiang qian zou"},
    {"小幸運", "xiao xing yun"}, {"好不好", "hao bu hao"}, {"沒有你", "mei you ni"}, {"說愛你", "shuo ai ni"},
    {"愛如潮水", "ai ru chao shui"}, {"一路向北", "yi lu xiang bei"}, {"海闊天空", "hai kuo tian kong"},
    {"月亮代表", "yue liang dai biao"}, {"天黑黑", "tian hei hei"}, {"甜蜜蜜", "tian mi mi"}, {"鵝毛雪", "e mao xue"},
};

// Each entry is exactly one character, which lets ChineseTitle fill any remaining gap with one of
// these.
constexpr Piece kChars[] = {
    {"的", "de"},   {"我", "wo"},    {"你", "ni"},    {"他", "ta"},    {"她", "ta"},    {"愛", "ai"},
    {"心", "xin"},  {"夢", "meng"},  {"雨", "yu"},    {"風", "feng"},  {"花", "hua"},   {"月", "yue"},
    {"天", "tian"}, {"海", "hai"},   {"星", "xing"},  {"夜", "ye"},    {"光", "guang"}, {"歌", "ge"},
    {"淚", "lei"},  {"情", "qing"},  {"人", "ren"},   {"一", "yi"},    {"不", "bu"},    {"是", "shi"},
    {"在", "zai"},  {"有", "you"},   {"說", "shuo"},  {"等", "deng"},  {"走", "zou"},   {"來", "lai"},
    {"去", "qu"},   {"想", "xiang"}, {"要", "yao"},   {"好", "hao"},   {"再", "zai"},   {"會", "hui"},
    {"誰", "shei"}, {"啊", "a"},     {"吧", "ba"},    {"呢", "ne"},    {"嗎", "ma"},    {"最", "zui"},
    {"多", "duo"},  {"少", "shao"},  {"很", "hen"},   {"真", "zhen"},  {"美", "mei"},   {"紅", "hong"},
    {"藍", "lan"},  {"白", "bai"},   {"黑", "hei"},   {"家", "jia"},   {"路", "lu"},    {"山", "shan"},
    {"水", "shui"}, {"火", "huo"},   {"雲", "yun"},   {"島", "dao"},   {"城", "cheng"}, {"街", "jie"},
    {"門", "men"},  {"窗", "chuang"}, {"酒", "jiu"},  {"茶", "cha"},   {"夏", "xia"},   {"冬", "dong"},
    {"春", "chun"}, {"秋", "qiu"},   {"醉", "zui"},   {"飛", "fei"},   {"哭", "ku"},    {"笑", "xiao"},
    {"唱", "chang"}, {"跳", "tiao"}, {"聽", "ting"},  {"看", "kan"},   {"痛", "tong"},  {"甜", "tian"},
    {"苦", "ku"},   {"傻", "sha"},   {"瓜", "gua"},   {"恨", "hen"},   {"怨", "yuan"},  {"念", "nian"},
    {"憶", "yi"},   {"戀", "lian"},  {"憂", "you"},   {"愁", "chou"},  {"歡", "huan"},  {"喜", "xi"},
    {"悲", "bei"},  {"傷", "shang"}, {"緣", "yuan"},  {"晚", "wan"},   {"早", "zao"},   {"時", "shi"},
    {"年", "nian"}, {"日", "ri"},    {"為", "wei"},   {"給", "gei"},   {"和", "he"},    {"與", "yu"},
    {"也", "ye"},   {"就", "jiu"},   {"還", "hai"},   {"都", "dou"},   {"又", "you"},   {"別", "bie"},
    {"讓", "rang"}, {"把", "ba"},    {"對", "dui"},   {"錯", "cuo"},
};

constexpr Piece kSurnames[] = {
    {"陳", "chen"},  {"林", "lin"},   {"黃", "huang"}, {"張", "zhang"},  {"李", "li"},    {"王", "wang"},
    {"吳", "wu"},    {"劉", "liu"},   {"蔡", "cai"},   {"楊", "yang"},   {"許", "xu"},    {"鄭", "zheng"},
    {"謝", "xie"},   {"郭", "guo"},   {"洪", "hong"},  {"曾", "zeng"},   {"邱", "qiu"},   {"廖", "liao"},
    {"賴", "lai"},   {"徐", "xu"},    {"周", "zhou"},  {"葉", "ye"},     {"蘇", "su"},    {"莊", "zhuang"},
    {"呂", "lv"},    {"江", "jiang"}, {"何", "he"},    {"蕭", "xiao"},   {"羅", "luo"},   {"高", "gao"},
    {"潘", "pan"},   {"簡", "jian"},  {"朱", "zhu"},   {"鍾", "zhong"},  {"彭", "peng"},  {"游", "you"},
    {"詹", "zhan"},  {"胡", "hu"},    {"施", "shi"},   {"沈", "shen"},   {"余", "yu"},    {"盧", "lu"},
    {"梁", "liang"}, {"趙", "zhao"},  {"顏", "yan"},   {"柯", "ke"},     {"翁", "weng"},  {"魏", "wei"},
    {"孫", "sun"},   {"戴", "dai"},   {"范", "fan"},   {"方", "fang"},   {"宋", "song"},  {"鄧", "deng"},
    {"杜", "du"},    {"傅", "fu"},    {"侯", "hou"},   {"曹", "cao"},    {"薛", "xue"},   {"丁", "ding"},
    {"卓", "zhuo"},  {"馬", "ma"},    {"阮", "ruan"},  {"董", "dong"},   {"唐", "tang"},  {"溫", "wen"},
    {"藍", "lan"},   {"蔣", "jiang"}, {"石", "shi"},   {"古", "gu"},     {"紀", "ji"},    {"姚", "yao"},
    {"連", "lian"},  {"馮", "feng"},  {"歐", "ou"},    {"程", "cheng"},  {"汪", "wang"},  {"任", "ren"},
    {"田", "tian"},  {"康", "kang"},  {"伍", "wu"},    {"費", "fei"},    {"齊", "qi"},    {"金", "jin"},
    {"安", "an"},    {"艾", "ai"},
    {"恩", "en"}, {"敖", "ao"},
};

constexpr Piece kCompoundSurnames[] = {
    {"歐陽", "ou yang"}, {"上官", "shang guan"}, {"司馬", "si ma"}, {"諸葛", "zhu ge"},
};

constexpr Piece kMaleGiven[] = {
    {"傑", "jie"},  {"倫", "lun"},  {"華", "hua"},  {"德", "de"},    {"明", "ming"},  {"偉", "wei"},
    {"志", "zhi"},  {"強", "qiang"}, {"國", "guo"}, {"龍", "long"},  {"軍", "jun"},   {"勇", "yong"},
    {"輝", "hui"},  {"宇", "yu"},   {"翔", "xiang"}, {"浩", "hao"},  {"文", "wen"},   {"斌", "bin"},
    {"豪", "hao"},  {"峰", "feng"}, {"信", "xin"},  {"學", "xue"},   {"友", "you"},   {"宗", "zong"},
    {"盛", "sheng"}, {"嘉", "jia"}, {"昇", "sheng"}, {"哲", "zhe"},  {"凱", "kai"},   {"宏", "hong"},
    {"賢", "xian"}, {"俊", "jun"},  {"彥", "yan"},  {"仁", "ren"},   {"佑", "you"},   {"鳴", "ming"},
    {"智", "zhi"},  {"健", "jian"}, {"成", "cheng"}, {"平", "ping"}, {"安", "an"},    {"恩", "en"},
};

constexpr Piece kFemaleGiven[] = {
    {"美", "mei"},  {"麗", "li"},   {"芳", "fang"}, {"婷", "ting"},  {"慧", "hui"},  {"玲", "ling"},
    {"雅", "ya"},   {"娟", "juan"}, {"靜", "jing"}, {"淑", "shu"},   {"惠", "hui"},  {"萍", "ping"},
    {"如", "ru"},   {"琪", "qi"},   {"欣", "xin"},  {"怡", "yi"},    {"佳", "jia"},  {"蓉", "rong"},
    {"菁", "jing"}, {"萱", "xuan"}, {"妍", "yan"},  {"涵", "han"},   {"嫣", "yan"},  {"依", "yi"},
    {"林", "lin"},  {"晴", "qing"}, {"貞", "zhen"}, {"珊", "shan"},  {"蕙", "hui"},  {"瑩", "ying"},
    {"茹", "ru"},   {"綺", "qi"},   {"詩", "shi"},  {"韻", "yun"},   {"紫", "zi"},   {"莉", "li"},
    {"菲", "fei"},  {"雯", "wen"},  {"艾", "ai"},   {"愛", "ai"},
};

// The readings are the Mandarin ones for the characters, not the Japanese ones, so 中島 is listed
// under "zd" in pinyin initials.
constexpr Piece kJapaneseSurnames[] = {
    {"中島", "zhong dao"}, {"山田", "shan tian"}, {"小林", "xiao lin"}, {"松本", "song ben"},
    {"高橋", "gao qiao"},  {"田中", "tian zhong"}, {"佐藤", "zuo teng"}, {"鈴木", "ling mu"},
    {"渡邊", "du bian"},   {"伊藤", "yi teng"},   {"木村", "mu cun"},   {"石川", "shi chuan"},
    {"西野", "xi ye"},     {"濱崎", "bin qi"},    {"安室", "an shi"},
};

constexpr Piece kJapaneseGiven[] = {
    {"美嘉", "mei jia"}, {"明菜", "ming cai"}, {"奈美", "nai mei"}, {"步", "bu"},        {"光", "guang"},
    {"優子", "you zi"},  {"花子", "hua zi"},   {"拓哉", "tuo zai"}, {"一郎", "yi lang"}, {"健太", "jian tai"},
    {"真理", "zhen li"}, {"惠美", "hui mei"},  {"直子", "zhi zi"},  {"由紀", "you ji"},  {"愛", "ai"},
};

constexpr Piece kGroupSuffixes[] = {
    {"男孩", "nan hai"}, {"女孩", "nv hai"}, {"少年", "shao nian"}, {"天團", "tian tuan"},
    {"姊妹", "zi mei"},  {"兄弟", "xiong di"}, {"合唱", "he chang"}, {"家族", "jia zu"},
};

// The Latin tables carry no reading, because AppendLatinWord takes the initials from the words
// themselves. An entry must not be empty.
constexpr std::string_view kWesternFirst[] = {
    "Emma", "Olivia", "Liam", "Noah", "Ava", "Mia", "James", "Lucas", "Ella", "Grace",
    "Ryan", "Chris", "Katy", "Bruno", "Justin", "Ariana", "Selena", "Ed", "Sam", "Lana",
    "Harry", "Billie", "Shawn", "Miley", "Demi", "Jason", "Kelly", "Michael", "Whitney", "Celine",
    "Adam", "Nora", "Owen", "Ruby", "Dylan", "Iris", "Felix", "Hazel", "Jack", "Ivy"};
constexpr std::string_view kWesternLast[] = {
    "Carter", "Brooks", "Hayes", "Reed", "Morgan", "Parker", "Bennett", "Foster", "Hughes", "Price",
    "Wells", "Stone", "Rivers", "Lane", "Cole", "Grant", "Blake", "Fox", "Hart", "Moore",
    "Quinn", "Ross", "Shaw", "Turner", "Ward", "Young", "Zimmer", "Vance", "Ellis", "Irving",
    "Adams", "Baker", "Clark", "Dixon", "Evans", "Fisher", "Gray", "Hill", "King", "Lowe"};
constexpr std::string_view kKoreanFamily[] = {"Kim", "Lee", "Park", "Choi", "Jung", "Kang", "Yoon", "Han"};
constexpr std::string_view kKoreanGiven[] = {"Jisoo", "Minho", "Taeyang", "Hyuna", "Sunmi",
                                                           "Jiwon", "Seojin", "Yuna", "Doyoung", "Eunha"};
constexpr std::string_view kEnglishWords[] = {
    "Love", "Story", "Baby", "Tonight", "Forever", "Heart", "Dream", "Summer", "Rain", "Fire", "Shape",
    "You", "Me", "My", "Your", "Girl", "Boy", "Dance", "Night", "Light", "Star", "Sky",
    "Home", "Again", "Hello", "Goodbye", "Stay", "Free", "Wild", "Blue", "Golden", "Crazy",
    "Perfect", "Beautiful", "Young", "Alone", "Together", "Time", "World", "Angel", "Always", "Echo",
    "Ocean", "Under"};

// The order must match SexIndex, whose values index this table, and kSexWeights, whose drawn index
// becomes a singer's sex.
constexpr std::string_view kSexes[] = {"男歌星", "女歌星", "歐美歌星", "日韓歌星", "團體", "其他"};
// Weighted sees only the weights, so each weight table needs the same length as its names: a
// longer one could index past the names, and a shorter one would leave the last names undrawn.
// Here the weights add up to 100 and read as percentages, but only their ratios count.
constexpr double kSexWeights[] = {34, 33, 9, 8, 10, 6};
// English is among these, so a singer with a Chinese name can have 英語 as language and still get
// Chinese titles, since the title follows the singer's latin flag and not the language.
constexpr std::string_view kChineseLanguages[] = {"國語", "台語", "粵語", "客語", "原住民語", "英語"};
constexpr double kChineseLanguageWeights[] = {70, 18, 8, 2, 1, 1};
constexpr std::string_view kMoods[] = {"無", "快樂", "悲傷", "浪漫", "勵志", "懷舊", "思念", "熱情", "輕鬆"};
constexpr double kMoodWeights[] = {55, 7, 9, 8, 4, 6, 5, 3, 3};
constexpr std::string_view kGenres[] = {"流行", "搖滾", "抒情", "民謠", "爵士", "電子", "嘻哈", "經典"};
constexpr std::string_view kTalentShows[] = {
    "超級星光大道", "中國好聲音", "聲林之王", "超級偶像", "星光大道", "我是歌手",
    "蒙面歌王", "華人星光大道", "明日之星", "超級紅人榜", "百萬大歌星", "大學生了沒"};
constexpr std::string_view kFolders[] = {"1", "2", "3", "4", "5", "6"};
constexpr double kFolderWeights[] = {30, 25, 18, 12, 9, 6};
constexpr std::string_view kVendors[] = {"", "A", "B", "C"};

// The first Zhuyin symbol of a pinyin syllable: the initial consonant, or for a syllable
// without one its medial or final (y- is ㄧ or ㄩ, w- is ㄨ).
std::string_view ZhuyinInitial(std::string_view syl) {
    struct Map {
        std::string_view prefix;
        std::string_view symbol;
    };
    // The order of the entries is free, because the search below compares prefix lengths. "yu"
    // also covers yue, yuan and yun, while "you" matches only "y" and gets ㄧ.
    static constexpr Map kMap[] = {
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"yu", "ㄩ"}, {"yong", "ㄩ"}, {"b", "ㄅ"}, {"p", "ㄆ"},
        {"m", "ㄇ"},  {"f", "ㄈ"},  {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},    {"l", "ㄌ"}, {"g", "ㄍ"},
        {"k", "ㄎ"},  {"h", "ㄏ"},  {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},    {"r", "ㄖ"}, {"z", "ㄗ"},
        {"c", "ㄘ"},  {"s", "ㄙ"},  {"y", "ㄧ"},  {"w", "ㄨ"},  {"ai", "ㄞ"},   {"ao", "ㄠ"}, {"ang", "ㄤ"},
        {"an", "ㄢ"}, {"a", "ㄚ"},  {"ou", "ㄡ"}, {"o", "ㄛ"},  {"ei", "ㄟ"},   {"eng", "ㄥ"}, {"en", "ㄣ"},
        {"er", "ㄦ"}, {"e", "ㄜ"},
    };
    // Longest prefix wins ("yong" over "y", "ang" over "an" over "a").
    std::string_view best;
    size_t bestLen = 0;
    // substr stops at the end of a short syllable, so "a" is simply unequal to "ang". For "zhang"
    // both "z" and "zh" match, and the longer one gives ㄓ.
    for (const Map& m : kMap)
        if (syl.substr(0, m.prefix.size()) == m.prefix && m.prefix.size() > bestLen) {
            best = m.symbol;
            bestLen = m.prefix.size();
        }
    // Empty when no prefix matches. AppendPiece would then add a pinyin letter but no Zhuyin
    // symbol, so a new reading with an uncovered beginning needs an entry in the table.
    return best;
}

// The three strings grow together: for each syllable or Latin word, the Zhuyin and the pinyin
// string each gain one initial. Text is UTF-8, so its byte length isn't its character count.
struct Name {
    std::string text;
    std::string zhuyin;
    std::string pinyin;
};

// Adds the text whole and one initial per syllable: 月亮 with "yue liang" adds ㄩㄌ to the Zhuyin
// string and "yl" to the pinyin string.
void AppendPiece(Name& n, const Piece& p) {
    n.text += p.text;
    std::string_view rest = p.pinyin;
    while (!rest.empty()) {
        size_t space = rest.find(' ');
        std::string_view syl = rest.substr(0, space);
        n.zhuyin += ZhuyinInitial(syl);
        // The syllable must not be empty here, so readings need single spaces between syllables
        // and none in front.
        n.pinyin += syl.front();
        // The last syllable has no space after it; find then gives npos, the substr above took all
        // that was left, and the empty view ends the loop.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
}

// Latin names and titles: the initials of the words, lower case for the pinyin field and
// upper case for the Zhuyin field, as the song books list them under the Latin keys.
void AppendLatinWord(Name& n, std::string_view word) {
    // Only the text gets the separating space. "Love" followed by "Story" gives the text "Love
    // Story" with the initials "ls" and "LS".
    if (!n.text.empty()) n.text += ' ';
    n.text += word;
    char first = word.front();
    n.pinyin += static_cast<char>(first >= 'A' && first <= 'Z' ? first + ('a' - 'A') : first);
    n.zhuyin += static_cast<char>(first >= 'a' && first <= 'z' ? first - ('a' - 'A') : first);
}

// Counts the bytes that begin a character by skipping UTF-8 continuation bytes, which have the
// form 10xxxxxx. 愛情 takes six bytes and counts as 2.
size_t CharCount(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// Unscoped, so that the values compare with and convert to the size_t index that Weighted returns.
enum SexIndex { kMale, kFemale, kWestern, kJapaneseKorean, kGroup, kOther };

// The name owns its strings, while language and area are views of literals and need no owner. The
// latin flag is set with the name and decides both the language of a Japanese or Korean singer and
// the script of every title.
struct Singer {
    Name name;
    size_t sex;
    std::string_view language;
    std::string_view area;
    bool latin;
};

// Fills a length chosen in advance, using words where they fit and single characters elsewhere.
// Each piece is at most as long as the room left, so the title ends exactly on the target: for 5,
// a four-character word leaves room for one single character.
Name ChineseTitle(Rng& rng) {
    static constexpr double kLengthWeights[] = {15, 15, 30, 20, 12, 8};  // 2..7 characters
    size_t target = 2 + rng.Weighted(kLengthWeights);
    Name n;
    size_t len = 0;
    while (len < target) {
        size_t room = target - len;
        const Piece* p = nullptr;
        if (room >= 2 && rng.Chance(0.75)) {
            // Words may be too long for the room, so a few are tried. The limit bounds the work,
            // and when none fits p stays null and a single character is used instead.
            for (int attempt = 0; attempt < 8 && !p; ++attempt) {
                const Piece& w = rng.Pick(kWords);
                if (CharCount(w.text) <= room) p = &w;
            }
        }
        // This fallback adds one character whenever no word was chosen, so each pass makes
        // progress and the loop ends.
        if (!p) p = &rng.Pick(kChars);
        AppendPiece(n, *p);
        len += CharCount(p->text);
    }
    return n;
}

// One to four words drawn independently, so a word can occur twice in a title.
Name EnglishTitle(Rng& rng) {
    Name n;
    size_t words = 1 + rng.Below(4);
    for (size_t i = 0; i < words; ++i) AppendLatinWord(n, rng.Pick(kEnglishWords));
    return n;
}

// Builds a name in the style of the given sex index and reports through latin whether it is in
// Latin letters. The flag is reset at the start, so a retry by MakeSinger doesn't keep the value
// of a rejected name.
Name SingerName(Rng& rng, size_t sex, bool& latin) {
    Name n;
    latin = false;
    switch (sex) {
        case kWestern:
            latin = true;
            AppendLatinWord(n, rng.Pick(kWesternFirst));
            if (rng.Chance(0.85)) AppendLatinWord(n, rng.Pick(kWesternLast));
            return n;
        case kJapaneseKorean:
            // The same draw settles script and nationality: the Latin branch gives Korean names
            // and the other Japanese ones, and MakeSinger derives the language from the flag.
            if (rng.Chance(0.45)) {
                latin = true;
                AppendLatinWord(n, rng.Pick(kKoreanFamily));
                AppendLatinWord(n, rng.Pick(kKoreanGiven));
                return n;
            }
            AppendPiece(n, rng.Pick(kJapaneseSurnames));
            AppendPiece(n, rng.Pick(kJapaneseGiven));
            return n;
        case kGroup:
            if (rng.Chance(0.5)) {
                AppendPiece(n, rng.Pick(kWords));
                // A two-character word is short for a group and gets a suffix, such as 星星 with 合唱;
                // words of three or four characters stand alone.
                if (CharCount(n.text) == 2) AppendPiece(n, rng.Pick(kGroupSuffixes));
            } else {
                AppendPiece(n, rng.Pick(kChars));
                AppendPiece(n, rng.Pick(kChars));
                if (rng.Chance(0.5)) AppendPiece(n, rng.Pick(kChars));
            }
            return n;
        default: {
            // Reached for male, female and other singers. Only kOther draws here, because the
            // first test already settles the other two.
            bool female = sex == kFemale || (sex == kOther && rng.Chance(0.5));
            const Piece& surname = rng.Chance(0.03) ? rng.Pick(kCompoundSurnames) : rng.Pick(kSurnames);
            AppendPiece(n, surname);
            size_t given = rng.Chance(0.8) ? 2 : 1;
            // The given characters are drawn independently, so the same one may appear twice.
            for (size_t i = 0; i < given; ++i) AppendPiece(n, female ? rng.Pick(kFemaleGiven) : rng.Pick(kMaleGiven));
            return n;
        }
    }
}

// Only 國語 and 英語 have several areas and use a draw. 台語, 客語 and 原住民語 fall through to the last
// return, as would any language added without a case here.
std::string_view AreaFor(Rng& rng, std::string_view language) {
    if (language == "國語") {
        static constexpr std::string_view kAreas[] = {"台灣", "中國", "新加坡", "馬來西亞"};
        static constexpr double kWeights[] = {70, 20, 6, 4};
        return kAreas[rng.Weighted(kWeights)];
    }
    if (language == "粵語") return "香港";
    if (language == "英語") return rng.Chance(0.7) ? "美國" : "英國";
    if (language == "日語") return "日本";
    if (language == "韓語") return "韓國";
    return "台灣";
}

// The sex is drawn once, before the name, so rejected names don't shift the shares set by
// kSexWeights. The caller passes the same set for the whole pool, which is how names are kept
// apart between singers.
Singer MakeSinger(Rng& rng, std::unordered_set<std::string>& taken) {
    Singer s{};
    s.sex = rng.Weighted(kSexWeights);
    // Names repeat rarely in a real catalogue; a few tries keep them distinct.
    for (int attempt = 0; attempt < 64; ++attempt) {
        s.name = SingerName(rng, s.sex, s.latin);
        if (taken.insert(s.name.text).second) break;
    }
    if (s.sex == kWestern) s.language = "英語";
    else if (s.sex == kJapaneseKorean) s.language = s.latin ? "韓語" : "日語";
    else s.language = kChineseLanguages[rng.Weighted(kChineseLanguageWeights)];
    s.area = AreaFor(rng, s.language);
    return s;
}

// Many songs of a batch share one date: two batches a month over twenty years.
std::string BatchDate(size_t batch) {
    // There are 24 batches to a year and two to a month, the even one on the 1st and the odd one
    // on the 15th. Batch 0 gives 2005/1/1, and batch 479 gives year 2005 + 19, month 1 + 23 / 2 =
    // 12, so 2024/12/15.
    int year = 2005 + static_cast<int>(batch / 24);
    int month = 1 + static_cast<int>(batch % 24) / 2;
    int day = batch % 2 ? 15 : 1;
    char buf[40];  // room for any int, so no build level warns of truncation
    std::snprintf(buf, sizeof buf, "%d/%d/%d", year, month, day);
    return buf;
}

// Mostly small with a long tail (Pareto, alpha 1.1): most songs a handful of requests, a few
// tens of thousands.
int32_t RequestCount(Rng& rng) {
    if (rng.Chance(0.25)) return 0;
    // Turning the range round keeps 0 out, which would otherwise make the division below yield
    // infinity.
    double u = 1.0 - rng.Uniform();  // (0, 1]
    // u = 1 gives 0, u = 0.5 about 2.6 and u = 0.1 about 21.3, cut to 2 and 21 requests.
    double v = 3.0 / std::pow(u, 1.0 / 1.1) - 3.0;
    // The cap comes before the cast because a tiny u gives a value far beyond int32_t, and
    // converting that would be undefined.
    return static_cast<int32_t>(std::min(v, 5'000'000.0));
}

}  // namespace

BookHolderSong GenerateCatalogue(size_t count, uint64_t seed) {
    Rng rng(seed);
    std::unordered_set<std::string> taken;
    // About ten songs to a singer, and at least one singer, so that small counts still have
    // someone to index in the loop below.
    size_t singerCount = std::max<size_t>(1, count / 10);
    std::vector<Singer> singers;
    singers.reserve(singerCount);
    // The whole pool is drawn before any song, so a count that changes the pool size changes all
    // that follows. Counts of 100 and 109 both use 10 singers and share their first 100 songs.
    for (size_t i = 0; i < singerCount; ++i) singers.push_back(MakeSinger(rng, taken));

    // All records live in this one vector. It must not be resized after this point, since the list
    // entries point into it.
    auto block = std::make_shared<std::vector<SongData>>(count);
    BookHolderSong asset;
    asset.songDatas.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        SongData& s = (*block)[i];
        // A few singers hold many songs, most a few.
        double u = rng.Uniform();
        // Squaring u crowds the picks towards the front of the pool: with 100 singers, u below 0.1
        // selects the first, about a tenth of all songs. As u stays below 1, the index stays
        // inside the pool.
        const Singer& singer = singers[static_cast<size_t>(u * u * static_cast<double>(singerCount))];
        // Ids count up from 100001, which makes them unique within the catalogue, and the video
        // file name follows from the id.
        std::string id = std::to_string(100001 + i);
        s.id = id;
        s.video_file = id + ".mp4";
        Name title = singer.latin ? EnglishTitle(rng) : ChineseTitle(rng);
        s.title = title.text;
        s.title_zhuyin_first_char = title.zhuyin;
        s.title_pinyin_first_char = title.pinyin;
        s.singer = singer.name.text;
        s.singer_zhuyin_first_char = singer.name.zhuyin;
        s.singer_pinyin_first_char = singer.name.pinyin;
        s.sex = kSexes[singer.sex];
        // Some songs by singers with Chinese names get a fresh language draw. It can land on the
        // singer's own language again, so fewer than 12 in 100 really differ.
        std::string_view language = singer.language;
        if (!singer.latin && singer.sex != kJapaneseKorean && rng.Chance(0.12))
            language = kChineseLanguages[rng.Weighted(kChineseLanguageWeights)];
        s.language = language;
        // A song in the singer's language keeps the singer's area. Another language gets an area
        // of its own, so a 粵語 song by a 國語 singer is filed under 香港.
        s.area = language == singer.language ? singer.area : AreaFor(rng, language);
        s.genre = rng.Pick(kGenres);
        s.mood = kMoods[rng.Weighted(kMoodWeights)];
        if (rng.Chance(0.05)) {
            const Singer& other = singers[rng.Below(singerCount)];
            // Compares addresses, so only the very same pool entry is ruled out. In that case the
            // field keeps its default, which is also what happens when the pool has a single
            // singer.
            if (&other != &singer) s.featuring = other.name.text;
        }
        s.antiphonal = rng.Chance(0.1) ? "Y" : "N";
        s.vendor = rng.Pick(kVendors);
        s.request_count = RequestCount(rng);
        size_t batch = rng.Below(20 * 24);
        s.add_date = BatchDate(batch);
        // The threshold is 468 of 480 batches, so the last 12, from 2024/7/1 to 2024/12/15, count
        // as new. That is about one song in forty, and is_new and newer both take their value from
        // this flag.
        bool isNew = batch >= 19 * 24 + 12;  // the last half year
        s.is_new = isNew ? "Y" : "N";
        s.vocal = rng.Chance(0.6) ? "1" : "0";
        // Both arms are written as string_view to give the conditional one type. A show is drawn
        // only when the chance succeeds.
        s.activity_tag1 = rng.Chance(0.08) ? std::string_view(rng.Pick(kTalentShows)) : std::string_view();
        s.description = kFolders[rng.Weighted(kFolderWeights)];
        s.sort = "0";
        s.rlsound = rng.Chance(0.5) ? "1" : "2";
        s.ch = "0";
        s.light = "0";
        s.newer = isNew ? "1" : "0";
        s.ok = "Y";
        {
            char buf[48];
            // Gives 150 to 349 seconds, that is 2:30 to 5:49. The seconds are padded to two
            // digits, so 305 becomes 5:05.
            size_t secs = 150 + rng.Below(200);
            std::snprintf(buf, sizeof buf, "%zu:%02zu", secs / 60, secs % 60);
            s.video_length = buf;
        }
        s.tv = "0";
        // Drawn independently of activity_tag1, so a song can have this tag alone or the same show
        // in both.
        if (rng.Chance(0.02)) s.activity_tag2 = rng.Pick(kTalentShows);
        s.version = "1";
        // The entry points at its own record but shares ownership of the whole block, so the block
        // lives as long as any entry does and holding one song keeps all of them in memory.
        asset.songDatas.emplace_back(block, &s);
    }
    return asset;
}

}  // namespace ktv
