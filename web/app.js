// The web remote: one WebSocket to the box, JSON messages (src/webremote/WebRemoteServer.cpp).
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const token = decodeURIComponent(location.hash.replace(/^#/, ''));
  const S = {
    ws: null, open: false, refused: false, retry: 0, seq: 0,
    lists: { wait: [], played: [], fav: [], now: null, playedOffset: 0 },
    ui: { soundState: 1, playState: 0, pitch: 0, volume: 0.5 },
    progress: 0, view: 'search', list: 'wait',
    mode: 'initials', browse: 'hot', chip: null, singer: null,
    query: null, shown: [], total: 0, kinds: [], pending: {},
  };
  const ZHUYIN = 'ㄅㄆㄇㄈㄉㄊㄋㄌㄍㄎㄏㄐㄑㄒㄓㄔㄕㄖㄗㄘㄙㄧㄨㄩㄚㄛㄜㄝㄞㄟㄠㄡㄢㄣㄤㄥㄦ';
  const CATS = [[1, '語言'], [2, '地區'], [3, '心情'], [4, '選秀節目']];
  const ICON = {
    heart: '<svg viewBox="0 0 24 24"><path d="M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z"/></svg>',
    plus: '<svg viewBox="0 0 24 24"><path d="M12 5v14M5 12h14"/></svg>',
    up: '<svg viewBox="0 0 24 24"><path d="M12 19V6M6 11l6-6 6 6"/></svg>',
    top: '<svg viewBox="0 0 24 24"><path d="M5 4h14M12 20V9M7 13l5-5 5 5"/></svg>',
    del: '<svg viewBox="0 0 24 24"><path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/></svg>',
    play: '<path class="fill" d="M8 5l11 7-11 7z"/>',
    pause: '<path d="M9 5v14M15 5v14"/>',
  };
  const esc = (s) => String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
  const hue = (s) => { let h = 0; for (const ch of String(s)) h = (h * 31 + ch.codePointAt(0)) >>> 0; return h % 6; };

  function connect() {
    setConn('wait', '連線中…');
    let ws;
    try { ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws'); } catch (e) { return lost(); }
    S.ws = ws;
    ws.onopen = () => ws.send(JSON.stringify({ op: 'hello', token }));
    ws.onmessage = (e) => { let m; try { m = JSON.parse(e.data); } catch (x) { return; } onMessage(m); };
    ws.onclose = (e) => {
      if (S.ws !== ws) return;
      S.ws = null; S.open = false;
      if (e.code === 4001) return refused();
      if (e.code === 1013) return fatal('包廂連線已滿', '目前連線的手機太多了，請稍後再試。', true);
      if (e.code === 1008) return fatal('連線已中斷', '操作太頻繁，包廂暫時中斷了這支手機的連線。', true);
      lost();
    };
  }
  function lost() {
    setConn('off', '連線中斷，重新連線中…');
    const wait = Math.min(10000, 1000 * Math.pow(2, S.retry++));
    setTimeout(connect, wait);
  }
  function refused() {
    S.refused = true;
    setConn('off', '未配對');
    if (!token) fatal('缺少配對碼', '這個網址沒有配對碼。請用手機相機掃描電視畫面上的 QR 碼，再開啟連結。', false);
    else fatal('配對碼錯誤', '包廂拒絕了這個配對碼（可能已更換）。請重新掃描電視畫面上的 QR 碼。', false);
  }
  function fatal(title, text, canRetry) {
    $('fatalTitle').textContent = title; $('fatalText').textContent = text;
    $('fatalBtn').hidden = !canRetry; $('fatal').hidden = false;
  }
  $('fatalBtn').onclick = () => { $('fatal').hidden = true; S.retry = 0; connect(); };
  function setConn(kind, text) { const c = $('conn'); c.className = 'pill ' + kind; $('connText').textContent = text; }
  function send(op, args) {
    if (!S.ws || !S.open) { toast('尚未連線到包廂', true); return 0; }
    const seq = ++S.seq;
    S.ws.send(JSON.stringify(Object.assign({ op, seq }, args || {})));
    return seq;
  }

  function onMessage(m) {
    switch (m.event) {
      case 'welcome':
        S.open = true; S.retry = 0; S.kinds = m.singerKinds || [];
        setConn('on', '已連線 ' + location.hostname);
        if (S.query) runQuery(S.query, false); else loadBrowse();
        break;
      case 'lists': S.lists = m; renderLists(); renderResults(); renderControl(); break;
      case 'ui': S.ui = m; renderControl(); break;
      case 'progress': S.progress = m.value; S.time = m.time; S.duration = m.duration; renderProgress(); break;
      case 'result': onResult(m); break;
      case 'ok': if (m.text) toast(m.text, false); break;
      case 'error': if (m.code !== 'stale' || m.text) toast(m.text || '操作失敗', true); break;
    }
  }

  let toastTimer = 0;
  function toast(text, bad) {
    const t = $('toast'); t.textContent = text; t.className = 'toast' + (bad ? ' bad' : ''); t.hidden = false;
    clearTimeout(toastTimer); toastTimer = setTimeout(() => { t.hidden = true; }, 2200);
  }

  const TITLES = { search: '點歌', lists: '已點', control: '播控' };
  document.querySelector('.bottom').onclick = (e) => {
    const b = e.target.closest('button'); if (!b) return; showView(b.dataset.v);
  };
  $('nextCard').onclick = () => showView('lists');
  function showView(v) {
    S.view = v;
    for (const b of document.querySelectorAll('.bottom button')) b.classList.toggle('on', b.dataset.v === v);
    for (const id of ['search', 'lists', 'control']) $('v-' + id).hidden = id !== v;
    $('title').textContent = TITLES[v];
    window.scrollTo(0, 0);
  }

  const q = $('q');
  let typing = 0;
  q.oninput = () => { clearTimeout(typing); typing = setTimeout(searchNow, 150); };
  q.onkeydown = (e) => { if (e.key === 'Enter') { clearTimeout(typing); searchNow(); q.blur(); } };
  $('modes').onclick = (e) => {
    const b = e.target.closest('button'); if (!b) return;
    S.mode = b.dataset.mode;
    for (const x of $('modes').children) x.classList.toggle('on', x === b);
    if (q.value.trim()) searchNow();
  };
  function searchNow() {
    const text = q.value.trim();
    if (!text) { S.query = null; markBrowse(S.browse); return loadBrowse(); }
    const title = { initials: '歌名首字「', singer: '歌星首字「', text: '歌名或歌星含「' }[S.mode] + text + '」';
    markBrowse(null);
    runQuery({ op: 'search', args: { mode: S.mode, text: S.mode === 'text' ? text : text.replace(/\s+/g, '') }, title }, false);
  }
  // The Zhuyin pad, for phones without a Zhuyin keyboard.
  (function () {
    let html = '';
    for (const ch of ZHUYIN) html += '<button type="button" data-k="' + ch + '">' + ch + '</button>';
    html += '<button type="button" class="wide" data-k="back">刪除</button><button type="button" class="wide" data-k="clear">清除</button>';
    $('pad').innerHTML = html;
  })();
  $('padBtn').onclick = () => { const p = $('pad'); p.hidden = !p.hidden; $('padBtn').classList.toggle('on', !p.hidden); };
  $('pad').onclick = (e) => {
    const b = e.target.closest('button'); if (!b) return;
    const k = b.dataset.k;
    if (k === 'back') q.value = Array.from(q.value).slice(0, -1).join('');
    else if (k === 'clear') q.value = '';
    else { q.value += k; if (S.mode === 'text') { S.mode = 'initials'; for (const x of $('modes').children) x.classList.toggle('on', x.dataset.mode === 'initials'); } }
    clearTimeout(typing); typing = setTimeout(searchNow, 150);
  };
  $('browse').onclick = (e) => {
    const b = e.target.closest('button'); if (!b) return;
    S.browse = b.dataset.b; S.chip = null; S.singer = null;
    markBrowse(S.browse);
    q.value = ''; S.query = null; loadBrowse();
  };
  // While a search shows, no browsing tab is the one on screen.
  function markBrowse(which) { for (const x of $('browse').children) x.classList.toggle('on', x.dataset.b === which); }
  function loadBrowse() {
    const chips = $('chips');
    chips.hidden = true;
    if (S.browse === 'hot') return runQuery({ op: 'list', args: { kind: 'hot' }, title: '熱門點播', ranked: true }, false);
    if (S.browse === 'new') return runQuery({ op: 'list', args: { kind: 'new' }, title: '新歌快報' }, false);
    if (S.browse === 'singers') {
      if (S.singer) return;
      const kinds = [''].concat(S.kinds);
      chips.innerHTML = kinds.map((k) => '<button type="button" data-c="' + esc(k) + '"' + ((S.chip || '') === k ? ' class="on"' : '') + '>' + esc(k || '全部歌星') + '</button>').join('');
      chips.hidden = false;
      return runQuery({ op: 'singers', args: { sex: S.chip || '' }, title: S.chip || '全部歌星', grid: 'singer' }, false);
    }
    chips.innerHTML = CATS.map(([t, n]) => '<button type="button" data-c="' + t + '"' + (Number(S.chip || 1) === t ? ' class="on"' : '') + '>' + n + '</button>').join('');
    chips.hidden = false;
    const t = Number(S.chip || 1);
    runQuery({ op: 'categories', args: { type: t }, title: CATS[t - 1][1], grid: 'cat' }, false);
  }
  $('chips').onclick = (e) => {
    const b = e.target.closest('button'); if (!b) return;
    if (b.classList.contains('back')) { S.singer = null; return loadBrowse(); }
    S.chip = b.dataset.c; S.singer = null; loadBrowse();
  };
  function backChip(label) {
    const chips = $('chips');
    chips.innerHTML = '<button type="button" class="back">‹ 返回' + esc(label) + '</button>';
    chips.hidden = false;
  }
  function runQuery(query, more) {
    if (!more) { S.query = query; S.shown = []; S.total = 0; $('resTitle').textContent = query.title; $('resCount').textContent = ''; }
    const args = Object.assign({}, query.args, { offset: more ? S.shown.length : 0 });
    const seq = send(query.op, args);
    if (seq) S.pending = { seq, more };
  }
  $('more').onclick = () => { if (S.query) runQuery(S.query, true); };
  function onResult(m) {
    if (!S.pending || m.seq !== S.pending.seq) return;  // a later query replaced it
    const items = m.songs || m.entries || [];
    S.shown = S.pending.more ? S.shown.concat(items) : items;
    S.total = m.total || 0;
    renderResults();
  }
  $('results').onclick = (e) => {
    const el = e.target.closest('[data-act]'); if (!el) return;
    const i = Number(el.dataset.i), item = S.shown[i]; if (!item) return;
    const act = el.dataset.act;
    if (act === 'singer') {
      S.singer = item.value; backChip(S.chip || '全部歌星');
      return runQuery({ op: 'singerSongs', args: { singer: item.value }, title: item.value }, false);
    }
    if (act === 'cat') {
      S.singer = item.value; backChip(CATS[Number(S.chip || 1) - 1][1]);
      return runQuery({ op: 'categorySongs', args: { type: item.type, value: item.value }, title: item.value }, false);
    }
    songAct(act, item);
  };
  function songAct(act, song) {
    if (act === 'add') send('add', { id: song.id });
    else if (act === 'sing') send('sing', { id: song.id });
    else if (act === 'fav') send('fav', { id: song.id });
  }
  const inList = (list, id) => list.some((s) => s.id === id);
  function songRow(s, i, ranked) {
    const waiting = inList(S.lists.wait, s.id), fav = inList(S.lists.fav, s.id);
    const n = ranked ? '<span class="n' + (i < 3 ? ' hot' : '') + '">' + (i + 1) + '</span>' : '';
    return '<li class="row">' + n +
      '<div class="info"><div class="title">' + esc(s.title) + '</div><div class="sub"><span>' + esc(s.singer) + '</span>' +
      (waiting ? '<span class="tag">已點</span>' : '') + '</div></div>' +
      '<div class="acts"><button type="button" class="ib fav' + (fav ? ' on' : '') + '" data-act="fav" data-i="' + i + '" aria-label="最愛">' + ICON.heart + '</button>' +
      '<button type="button" class="ib add" data-act="add" data-i="' + i + '" aria-label="點歌">' + ICON.plus + '</button>' +
      '<button type="button" class="sing" data-act="sing" data-i="' + i + '">' + ICON.up + '頂歌</button></div></li>';
  }
  function renderResults() {
    const query = S.query, box = $('results'), items = S.shown;
    if (!query) { box.innerHTML = ''; return; }
    $('resCount').textContent = '共 ' + S.total + (query.grid ? ' 項' : ' 首');
    box.className = query.grid ? 'grid' : 'rows';
    if (query.grid === 'singer') {
      box.innerHTML = items.map((e, i) => '<li class="singer" data-act="singer" data-i="' + i + '"><div class="avatar t' + hue(e.value) + '">' +
        esc(Array.from(e.value || '?')[0]) + (e.pic ? '<img alt="" loading="lazy" src="' + esc(e.pic) + '">' : '') + '</div><span>' + esc(e.value) + '</span></li>').join('');
      for (const img of box.querySelectorAll('img')) img.onerror = () => img.remove();
    } else if (query.grid === 'cat') {
      box.innerHTML = items.map((e, i) => '<li class="singer cat" data-act="cat" data-i="' + i + '">' + esc(e.value || '（未分類）') + '</li>').join('');
    } else {
      box.innerHTML = items.map((s, i) => songRow(s, i, query.ranked)).join('');
    }
    const empty = $('resEmpty');
    empty.hidden = items.length > 0 || !S.open;
    empty.textContent = query.op === 'search' ? '找不到符合的歌曲，換個字試試' : '這裡還沒有歌曲';
    $('more').hidden = items.length >= S.total;
  }

  $('listTabs').onclick = (e) => {
    const b = e.target.closest('button'); if (!b) return;
    S.list = b.dataset.l;
    for (const x of $('listTabs').children) x.classList.toggle('on', x === b);
    renderLists();
  };
  $('listRows').onclick = (e) => {
    const el = e.target.closest('[data-act]'); if (!el) return;
    const i = Number(el.dataset.i), act = el.dataset.act, list = S.lists[S.list] || [], s = list[i];
    if (!s) return;
    const code = { wait: 0, played: 1, fav: 2 }[S.list];
    const index = S.list === 'played' ? i + (S.lists.playedOffset || 0) : i;
    if (act === 'top') send('top', { index, id: s.id });
    else if (act === 'del') send('remove', { list: code, index, id: s.id });
    else if (act === 'add' || act === 'sing') send(act, { id: s.id });
  };
  function renderLists() {
    const L = S.lists, n = L.wait.length;
    const badge = $('badge'); badge.hidden = n === 0; badge.textContent = n > 99 ? '99+' : n;
    $('listTabs').children[0].textContent = '待唱' + (n ? ' ' + n : '');
    const list = L[S.list] || [];
    $('listTitle').textContent = { wait: '待唱清單', played: '已唱歌曲', fav: '我的最愛' }[S.list];
    $('listCount').textContent = '共 ' + list.length + ' 首';
    const shown = S.list === 'played' ? list.slice().reverse() : list;
    $('listRows').innerHTML = shown.map((s, k) => {
      const i = S.list === 'played' ? list.length - 1 - k : k;
      let acts = '';
      if (S.list === 'wait') acts = (i > 0 ? '<button type="button" class="ib add" data-act="top" data-i="' + i + '" aria-label="置頂">' + ICON.top + '</button>' : '') +
        '<button type="button" class="ib del" data-act="del" data-i="' + i + '" aria-label="刪除">' + ICON.del + '</button>';
      else acts = '<button type="button" class="ib add" data-act="add" data-i="' + i + '" aria-label="點歌">' + ICON.plus + '</button>' +
        '<button type="button" class="ib del" data-act="del" data-i="' + i + '" aria-label="刪除">' + ICON.del + '</button>';
      return '<li class="row' + (S.list === 'wait' && i === 0 ? ' cur' : '') + '"><span class="n' + (S.list === 'wait' && i === 0 ? ' hot' : '') + '">' + (i + 1) + '</span>' +
        '<div class="info"><div class="title">' + esc(s.title) + '</div><div class="sub"><span>' + esc(s.singer) + '</span>' +
        (s.yt ? '<span class="tag yt">線上</span>' : '') + (S.list === 'wait' && i === 0 ? '<span class="tag">下一首</span>' : '') + '</div></div>' +
        '<div class="acts">' + acts + '</div></li>';
    }).join('');
    const empty = $('listEmpty');
    empty.hidden = list.length > 0;
    empty.textContent = { wait: '還沒有點歌，到「點歌」挑一首吧', played: '還沒有唱過的歌', fav: '按歌曲旁的愛心加入最愛' }[S.list];
  }

  $('playPause').onclick = () => send(S.ui.playState === 1 ? 'play' : 'pause');
  $('replay').onclick = () => send('replay');
  $('skip').onclick = () => send('skip');
  $('soundSeg').onclick = (e) => { const b = e.target.closest('button'); if (b) send('sound', { value: Number(b.dataset.s) }); };
  $('pitchDown').onclick = () => pitch(-1);
  $('pitchUp').onclick = () => pitch(1);
  function pitch(d) { const v = Math.max(-12, Math.min(12, (S.ui.pitch | 0) + d)); if (v !== S.ui.pitch) send('pitch', { value: v }); }
  const vol = $('vol');
  let volTimer = 0, volDrag = false;
  vol.oninput = () => {
    volDrag = true; showVolume(Number(vol.value));
    clearTimeout(volTimer); volTimer = setTimeout(() => send('volume', { value: Number(vol.value) / 100 }), 120);
  };
  vol.onchange = () => { volDrag = false; };
  const seek = $('seek');
  let seekDrag = false;
  seek.oninput = () => {
    seekDrag = true; paintRange(seek, seek.value / 10);
    $('progText').textContent = S.duration ? clock(S.duration * seek.value / 1000) : Math.round(seek.value / 10) + '%';
  };
  seek.onchange = () => { seekDrag = false; send('seek', { value: Number(seek.value) / 1000 }); };
  function paintRange(el, pct) { el.style.setProperty('--p', pct + '%'); }
  function showVolume(pct) { $('volVal').textContent = pct; paintRange(vol, pct); }
  function renderProgress() {
    if (seekDrag) return;
    const p = S.lists.now ? Math.max(0, Math.min(1, S.progress || 0)) : 0;
    seek.value = Math.round(p * 1000); paintRange(seek, p * 100);
    $('progText').textContent = S.lists.now && S.time != null ? clock(S.time) : (S.lists.now ? Math.round(p * 100) + '%' : '00:00');
    $('durText').textContent = S.lists.now && S.duration ? clock(S.duration) : '';
  }
  function clock(sec) { sec = Math.max(0, Math.floor(sec)); const m = Math.floor(sec / 60), s = sec % 60; return (m < 10 ? '0' : '') + m + ':' + (s < 10 ? '0' : '') + s; }
  function renderControl() {
    const now = S.lists.now, ui = S.ui;
    $('nowTitle').textContent = now ? now.title : '目前沒有播放';
    $('nowSinger').textContent = now ? now.singer : '從「點歌」挑一首歌吧';
    $('nowLabel').textContent = now ? (ui.playState === 1 ? '已暫停' : '現正播放') : '待機中';
    seek.disabled = !now;
    $('v-control').classList.toggle('idle', !now);
    $('ppIcon').innerHTML = ui.playState === 1 || !now ? ICON.play : ICON.pause;
    $('playPause').setAttribute('aria-label', ui.playState === 1 ? '播放' : '暫停');
    for (const b of $('soundSeg').children) b.classList.toggle('on', Number(b.dataset.s) === ui.soundState);
    const p = ui.pitch | 0;
    $('pitchVal').textContent = p > 0 ? '+' + p : String(p);
    if (!volDrag) { const pct = Math.round((ui.volume || 0) * 100); vol.value = pct; showVolume(pct); }
    const next = S.lists.wait[0];
    $('nextTitle').textContent = next ? next.title : '沒有待唱歌曲';
    $('nextSinger').textContent = next ? next.singer : '';
    $('nextCount').textContent = '已點 ' + S.lists.wait.length + ' 首';
    renderProgress();
  }

  window.ktvRemote = { state: S, showView };  // the browser test looks in here
  renderControl(); renderLists();
  connect();
})();
