// Peer for the save-file tests: the record classes as a .NET program declares them, written
// and read by the runtime's own BinaryFormatter. Built as the assembly "KtvApp" so the type
// and library names match the ones our files carry.
//   mono KtvApp.exe write DIR        writes Favorite.fun, Login.fun, Setting.fun and, for each,
//                                    the values it wrote as JSON (Favorite.json, ...)
//   mono KtvApp.exe read FILE KIND   reads one file (KIND fav|login|setting), prints it as JSON
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Runtime.Serialization.Formatters.Binary;
using System.Text;

[Serializable]
public class SongData
{
    public string id;
    public string video_file;
    public string title;
    public int title_word_count;
    public string singer;
    public string language;
    public string area;
    public string genre;
    public string mood;
    public int last_name_strokes;
    public string singer_zhuyin_first_char;
    public string singer_pinyin_first_char;
    public string title_zhuyin_first_char;
    public string title_pinyin_first_char;
    public string sex;
    public string featuring;
    public string antiphonal;
    public string vendor;
    public int request_count;
    public string is_new;
    public string vocal;
    public string add_date;
    public DateTime add_DateTime;
    public string activity_tag1;
    public int volume;
    public string description;
    public string file_cd;
    public string sort;
    public string rlsound;
    public string rlsound2;
    public string ch;
    public string add_no;
    public string light;
    public string newer;
    public string son1;
    public string son2;
    public string son3;
    public string ok;
    public string machine;
    public string video_length;
    public string tv;
    public string activity_tag2;
    public string activity_tag3;
    public string version;
    public string activity_tagEX;
    public bool isYoutube;
    public bool liveNow;
}

[Serializable]
public class FavSaveData
{
    public List<SongData> favSongListToSave;
}

[Serializable]
public class LoginData
{
    public string account;
    public string password;
}

[Serializable]
public class SettingSaveData
{
    public int qrState;
    public float soundValue;
}

public static class NrbfPeer
{
    static SongData CatalogueSong(int n, DateTime added)
    {
        var s = new SongData();
        foreach (var f in typeof(SongData).GetFields())
        {
            if (f.FieldType == typeof(string)) f.SetValue(s, f.Name + "-" + n);
            else if (f.FieldType == typeof(int)) f.SetValue(s, n * 100 + f.Name.Length);
        }
        s.title = "月亮代表我的心 " + n;
        s.singer = "鄧麗君";
        s.language = "國語";
        s.mood = "無";
        s.singer_zhuyin_first_char = "ㄉㄌㄐ";
        s.title_zhuyin_first_char = "ㄩㄌㄉㄅㄨㄉㄒ";
        s.add_date = "2025/2/25";
        s.add_DateTime = added;
        s.featuring = "";   // an empty text
        s.activity_tagEX = null;  // a missing text
        return s;
    }

    static FavSaveData Favourites()
    {
        var fav = new FavSaveData();
        fav.favSongListToSave = new List<SongData>(8);  // capacity above the count: null padding
        var a = CatalogueSong(1, new DateTime(2025, 2, 25, 0, 0, 0, DateTimeKind.Unspecified));
        var b = CatalogueSong(2, new DateTime(2024, 12, 31, 23, 59, 59, DateTimeKind.Utc).AddTicks(1234567));
        var c = CatalogueSong(3, new DateTime(2023, 7, 1, 8, 30, 0, DateTimeKind.Local));
        var video = new SongData();
        video.id = "dQw4w9WgXcQ";
        video.title = "直播：夜市人生 🎤";
        video.isYoutube = true;
        video.liveNow = true;
        fav.favSongListToSave.Add(a);
        fav.favSongListToSave.Add(b);
        fav.favSongListToSave.Add(video);
        fav.favSongListToSave.Add(a);  // the same record twice: a reference to it
        fav.favSongListToSave.Add(c);
        return fav;
    }

    static void Write(string dir)
    {
        var bf = new BinaryFormatter();
        var fav = Favourites();
        var login = new LoginData { account = "會員0912", password = "密碼-plain" };
        var setting = new SettingSaveData { qrState = 0, soundValue = 0.3f };
        Save(bf, Path.Combine(dir, "Favorite.fun"), fav);
        Save(bf, Path.Combine(dir, "Login.fun"), login);
        Save(bf, Path.Combine(dir, "Setting.fun"), setting);
        File.WriteAllText(Path.Combine(dir, "Favorite.json"), Json(fav), new UTF8Encoding(false));
        File.WriteAllText(Path.Combine(dir, "Login.json"), Json(login), new UTF8Encoding(false));
        File.WriteAllText(Path.Combine(dir, "Setting.json"), Json(setting), new UTF8Encoding(false));
    }

    static void Save(BinaryFormatter bf, string path, object record)
    {
        using (var fs = File.Create(path)) bf.Serialize(fs, record);
    }

    static int Read(string file, string kind)
    {
        object o;
        using (var fs = File.OpenRead(file)) o = new BinaryFormatter().Deserialize(fs);
        string text;
        if (kind == "fav" && o is FavSaveData) text = Json((FavSaveData)o);
        else if (kind == "login" && o is LoginData) text = Json((LoginData)o);
        else if (kind == "setting" && o is SettingSaveData) text = Json((SettingSaveData)o);
        else
        {
            Console.Error.WriteLine("unexpected record type " + (o == null ? "null" : o.GetType().FullName));
            return 3;
        }
        var stdout = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
        stdout.Write(text);
        stdout.Flush();
        return 0;
    }

    static string Quote(string s)
    {
        if (s == null) return "null";
        var sb = new StringBuilder("\"");
        foreach (char ch in s)
        {
            if (ch == '"') sb.Append("\\\"");
            else if (ch == '\\') sb.Append("\\\\");
            else if (ch < 0x20) sb.Append("\\u").Append(((int)ch).ToString("x4"));
            else sb.Append(ch);
        }
        return sb.Append('"').ToString();
    }

    static string Json(SongData s)
    {
        var parts = new List<string>();
        foreach (var f in typeof(SongData).GetFields())
        {
            object v = f.GetValue(s);
            string text;
            if (f.FieldType == typeof(string)) text = Quote((string)v);
            else if (f.FieldType == typeof(int)) text = ((int)v).ToString(CultureInfo.InvariantCulture);
            else if (f.FieldType == typeof(bool)) text = (bool)v ? "true" : "false";
            else
            {
                var d = (DateTime)v;
                text = "{\"ticks\":" + d.Ticks.ToString(CultureInfo.InvariantCulture) + ",\"kind\":\"" + d.Kind + "\"}";
            }
            parts.Add(Quote(f.Name) + ":" + text);
        }
        return "{" + string.Join(",", parts) + "}";
    }

    static string Json(FavSaveData fav)
    {
        if (fav.favSongListToSave == null) return "{\"favSongListToSave\":null}";
        var songs = new List<string>();
        var seen = new List<SongData>();
        var sameAs = new List<string>();
        foreach (var s in fav.favSongListToSave)
        {
            songs.Add(s == null ? "null" : Json(s));
            // Which entries are one record (reference identity), as "i=j" pairs.
            int first = seen.FindIndex(x => object.ReferenceEquals(x, s));
            if (s != null && first >= 0) sameAs.Add(Quote(first + "=" + seen.Count));
            seen.Add(s);
        }
        return "{\"favSongListToSave\":[" + string.Join(",", songs) + "],\"sameRecord\":[" +
               string.Join(",", sameAs) + "]}";
    }

    static string Json(LoginData l)
    {
        return "{\"account\":" + Quote(l.account) + ",\"password\":" + Quote(l.password) + "}";
    }

    static string Json(SettingSaveData s)
    {
        return "{\"qrState\":" + s.qrState.ToString(CultureInfo.InvariantCulture) + ",\"soundValue\":" +
               s.soundValue.ToString("R", CultureInfo.InvariantCulture) + "}";
    }

    public static int Main(string[] args)
    {
        try
        {
            if (args.Length == 2 && args[0] == "write") { Write(args[1]); return 0; }
            if (args.Length == 3 && args[0] == "read") return Read(args[1], args[2]);
            Console.Error.WriteLine("usage: KtvApp.exe write DIR | read FILE fav|login|setting");
            return 2;
        }
        catch (Exception e)
        {
            Console.Error.WriteLine(e.GetType().Name + ": " + e.Message);
            return 1;
        }
    }
}
