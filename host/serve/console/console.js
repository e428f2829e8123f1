// The query console of brixa-host serve. Every text that comes from the
// server (names, template texts, values, messages) goes into the page as
// text (textContent, Option), never as HTML.
'use strict';

(() => {
  const INSTANT_QUERY = '即时查询';
  const TOKEN_KEY = 'brixa-console-token';
  // Rows beyond this are left out of the table (not of the downloads).
  const SHOWN_ROWS = 5000;

  const $ = (id) => document.getElementById(id);
  let reply = null;  // the last reply: {raw, name, table}

  function notice(text) { $('notice').textContent = text; }

  // The token lives in sessionStorage: for this browser tab only.
  function storedToken() { return sessionStorage.getItem(TOKEN_KEY) || ''; }

  function withToken(headers) {
    const token = storedToken();
    if (token) headers.Authorization = 'Bearer ' + token;
    return headers;
  }

  function askForToken(text) {
    $('token-box').hidden = false;
    notice(text || 'This server wants a token.');
    $('token').focus();
  }

  async function get(path) {
    return fetch(path, {headers: withToken({Accept: 'application/json'}), cache: 'no-store'});
  }

  // A JSON body's "error", or the text of a body that is not JSON.
  async function errorText(response) {
    const text = await response.text();
    try { return JSON.parse(text).error || text; } catch (e) { return text; }
  }

  async function loadTemplates() {
    const response = await get('/templates');
    if (response.status === 401) return askForToken(await errorText(response));
    if (!response.ok) return notice('GET /templates: HTTP ' + response.status + ' ' + await errorText(response));
    const listing = await response.json();
    notice('');
    fillNames(listing.templates.filter((name) => name !== INSTANT_QUERY), listing.instant_query);
  }

  function fillNames(names, instantQuery) {
    const select = $('query-name');
    const kept = select.value;
    select.replaceChildren();
    if (instantQuery) select.append(new Option(INSTANT_QUERY + ' (instant query)', INSTANT_QUERY));
    $('instant-off').hidden = instantQuery;
    for (const name of names) select.append(new Option(name, name));
    if ([...select.options].some((option) => option.value === kept)) select.value = kept;
    if (select.options.length === 0) notice('No query is open to this console.');
    showQuery();
  }

  async function showQuery() {
    const name = $('query-name').value;
    const instant = name === INSTANT_QUERY;
    $('instant-fields').hidden = !instant;
    $('template-fields').hidden = instant;
    const text = $('template-text');
    text.hidden = true;
    if (instant || !name) return;
    const response = await get('/templates?name=' + encodeURIComponent(name));
    if (response.status === 401) return askForToken(await errorText(response));
    const shown = response.ok ? (await response.json()).text : 'HTTP ' + response.status + ' ' + await errorText(response);
    // Another name may have been chosen while this one was on its way.
    if ($('query-name').value !== name) return;
    text.textContent = shown;
    text.hidden = false;
  }

  // An attribute value in quotation marks.
  function escapeAttribute(value) {
    return value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
  }

  function requestText() {
    const name = $('query-name').value;
    if (name === INSTANT_QUERY) {
      return '<q queryName="' + escapeAttribute(name) + '" queryCondition="' + escapeAttribute($('statement').value) + '"/>';
    }
    let attributes = ' queryName="' + escapeAttribute(name) + '"';
    for (const [attribute, id] of [['schemaId', 'schema-id'], ['operatorNo', 'operator-no'], ['combiId', 'combi-id']]) {
      const value = $(id).value.trim();
      if (value) attributes += ' ' + attribute + '="' + escapeAttribute(value) + '"';
    }
    return '<q' + attributes + ' queryCondition="' + escapeAttribute($('condition').value) + '"/>';
  }

  // The JSON reply as a table: status, fields, rows with their values in
  // field order. Numbers keep the text the server sent (1688.0 stays
  // 1688.0), so every value reads as it does in the DATAPACKET reply.
  function readReply(raw) {
    let document;
    try {
      document = JSON.parse(raw, (key, value, context) =>
        typeof value === 'number' && context ? context.source : value);
    } catch (error) {
      return null;
    }
    if (!document || !document.status || !Array.isArray(document.fields) || !Array.isArray(document.rows)) return null;
    return {code: String(document.status.code), message: document.status.message, fields: document.fields,
            rows: document.rows};
  }

  function cell(tag, text) {
    const element = document.createElement(tag);
    element.textContent = text;
    return element;
  }

  function showTable(table) {
    const head = document.createElement('tr');
    for (const field of table.fields) {
      const th = cell('th', field.name);
      th.append(cell('span', 'type ' + field.type + ' · width ' + field.width));
      th.lastChild.className = 'type';
      head.append(th);
    }
    const body = document.createDocumentFragment();
    for (const values of table.rows.slice(0, SHOWN_ROWS)) {
      const tr = document.createElement('tr');
      for (const value of values) tr.append(cell('td', value));
      body.append(tr);
    }
    $('reply-table').tHead.replaceChildren(head);
    $('reply-table').tBodies[0].replaceChildren(body);
    const note = $('table-note');
    note.hidden = table.rows.length <= SHOWN_ROWS;
    note.textContent = 'The table shows the first ' + SHOWN_ROWS + ' rows; the downloads hold all of them.';
  }

  function showResult(status, message, rows, elapsed, raw, failed) {
    $('result').hidden = false;
    $('result').classList.toggle('failure', failed);
    $('status-code').textContent = status;
    $('status-message').textContent = message;
    $('row-count').textContent = rows;
    $('elapsed').textContent = elapsed.toFixed(1);
    $('raw-reply').textContent = raw;
    $('download-json').disabled = reply === null;
    $('download-csv').disabled = reply === null || reply.table === null;
  }

  async function run(event) {
    event.preventDefault();
    const name = $('query-name').value;
    const started = performance.now();
    let response;
    let raw;
    try {
      response = await fetch('/query?format=json', {
        method: 'POST',
        headers: withToken({'Content-Type': 'application/xml; charset=UTF-8'}),
        body: requestText(),
      });
      raw = await response.text();
    } catch (error) {
      reply = null;
      return showResult('', String(error), '', performance.now() - started, '', true);
    }
    const elapsed = performance.now() - started;
    const json = (response.headers.get('Content-Type') || '').startsWith('application/json');
    if (!response.ok && !json) {
      reply = null;
      if (response.status === 401) askForToken(raw);
      return showResult('HTTP ' + response.status, raw.trim(), '', elapsed, raw, true);
    }
    const table = readReply(raw);
    reply = {raw, name, table};
    if (table === null) return showResult('', 'the reply is not a JSON reply', '', elapsed, raw, true);
    showTable(table);
    showResult(table.code, table.message, table.rows.length, elapsed, raw, table.code !== '0');
  }

  // A value for a spreadsheet: a text that a spreadsheet program would run
  // as a formula gets a leading apostrophe (numbers stay as they are);
  // quoted where it holds a separator, a quotation mark or a line end.
  function csvField(value) {
    let text = value;
    if (/^[=+\-@\t\r]/.test(text) && !/^[+-]?\d+(\.\d+)?([eE][+-]?\d+)?$/.test(text)) text = "'" + text;
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  function csvText(table) {
    const lines = [table.fields.map((field) => csvField(field.name)).join(',')];
    for (const values of table.rows) lines.push(values.map(csvField).join(','));
    // The byte order mark makes spreadsheet programs read UTF-8 (Chinese text).
    return '\uFEFF' + lines.join('\r\n') + '\r\n';
  }

  function fileName(extension) {
    return (reply.name || 'reply').replace(/[\\/:*?"<>|\s]/g, '_') + '.' + extension;
  }

  function download(content, type, extension) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([content], {type}));
    link.download = fileName(extension);
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function useToken() {
    sessionStorage.setItem(TOKEN_KEY, $('token').value);
    loadTemplates();
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('token').value = storedToken();
    $('token-box').hidden = storedToken() === '';
    $('use-token').addEventListener('click', useToken);
    $('token').addEventListener('keydown', (event) => { if (event.key === 'Enter') useToken(); });
    $('query-name').addEventListener('change', showQuery);
    $('query-form').addEventListener('submit', run);
    $('download-json').addEventListener('click', () => download(reply.raw, 'application/json', 'json'));
    $('download-csv').addEventListener('click', () => download(csvText(reply.table), 'text/csv;charset=utf-8', 'csv'));
    loadTemplates();
  });
})();
