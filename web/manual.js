// The manual pages (jflat.1 and junflat.1, beside this page in the build)
// shown as HTML: enough of the man macros for these two pages. From the
// file system, where the page may fetch nothing, it says where they are.
'use strict';

const escapeHtml = (text) => text.replace(/[&<>"]/g, (char) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[char]);

// Inline roff: fonts (\fB \fI \fR \fP), escapes and named characters.
function inline(text) {
  const named = { '(dq': '"', '(aq': "'", '(em': '—', '(en': '–', '(bu': '•', '(co': '©', '(lq': '“', '(rq': '”', '(ga': '`', '(ti': '~', '(ha': '^' };
  let html = '';
  let open = '';
  for (let at = 0; at < text.length; at++) {
    const char = text[at];
    if (char !== '\\') { html += escapeHtml(char); continue; }
    const next = text[++at];
    if (next === 'f') {
      const font = text[++at];
      if (open) html += `</${open}>`;
      open = font === 'B' ? 'b' : font === 'I' ? 'i' : '';
      if (open) html += `<${open}>`;
    } else if (next === '(') {
      const name = text.slice(at, at + 3);
      html += escapeHtml(named[name] ?? '');
      at += 2;
    } else if (next === 'e' || next === '\\') html += '\\';
    else if (next === '-') html += '-';
    else if (next === '&' || next === '%' || next === ':') html += '';
    else if (next === ' ' || next === '~') html += '&nbsp;';
    else if (next === '"') break; // a comment
    else if (next !== undefined) html += escapeHtml(next);
  }
  if (open) html += `</${open}>`;
  return html;
}

function macroArguments(text) {
  const args = [];
  const pattern = /"((?:[^"]|"")*)"|(\S+)/g;
  for (let match; (match = pattern.exec(text));) args.push(match[1] !== undefined ? match[1].replaceAll('""', '"') : match[2]);
  return args;
}

// .B .I and the alternating .BR .IR .RB .BI .IB .RI
function fontMacro(name, args) {
  const tag = { B: 'b', I: 'i', R: '' };
  if (name.length === 1) return `<${tag[name]}>${inline(args.join(' '))}</${tag[name]}>`;
  return args.map((arg, i) => {
    const t = tag[name[i % 2]];
    return t ? `<${t}>${inline(arg)}</${t}>` : inline(arg);
  }).join('');
}

function render(source) {
  const out = [];
  let paragraph = [];
  let preformatted = false;
  let term = false;
  const flush = () => {
    if (paragraph.length) out.push(term ? `<dt>${paragraph.join(' ')}</dt>` : `<p>${paragraph.join(' ')}</p>`);
    paragraph = [];
  };
  for (const line of source.split('\n')) {
    if (line.startsWith('.\\"') || line.startsWith("'\\\"")) continue;
    const macro = /^\.(\S+)\s*(.*)$/.exec(line);
    if (!macro) {
      if (preformatted) out.push(`${inline(line)}\n`);
      else if (line.trim()) {
        paragraph.push(inline(line));
        if (term) { flush(); term = false; }
      }
      continue;
    }
    const [, name, rest] = macro;
    const args = macroArguments(rest);
    if (['B', 'I', 'BR', 'IR', 'RB', 'BI', 'IB', 'RI'].includes(name)) {
      const html = fontMacro(name, args);
      if (preformatted) out.push(`${html}\n`);
      else {
        paragraph.push(html);
        if (term) { flush(); term = false; }
      }
    } else if (name === 'TH') {
      out.push(`<h2 class="man-title">${escapeHtml(args[0] ?? '')}(${escapeHtml(args[1] ?? '')})</h2>`);
    } else if (name === 'SH' || name === 'SS') {
      flush();
      const level = name === 'SH' ? 'h3' : 'h4';
      out.push(`<${level}>${inline(args.join(' '))}</${level}>`);
    } else if (['PP', 'LP', 'P', 'RS', 'RE', 'sp', 'br', 'in'].includes(name)) {
      flush();
    } else if (name === 'TP') {
      flush();
      term = true;
    } else if (name === 'IP') {
      flush();
      if (args[0]) paragraph.push(`<b>${inline(args[0])}</b>`);
    } else if (name === 'nf' || name === 'EX') {
      flush();
      preformatted = true;
      out.push('<pre>');
    } else if (name === 'fi' || name === 'EE') {
      preformatted = false;
      out.push('</pre>');
    }
  }
  flush();
  return out.join('\n');
}

async function show() {
  const name = location.hash.slice(1) === 'junflat' ? 'junflat' : 'jflat';
  const page = document.getElementById('manual');
  document.title = `${name}(1): jflat manual`;
  try {
    const response = await fetch(`${name}.1`);
    if (!response.ok) throw new Error(response.status);
    page.innerHTML = render(await response.text());
  } catch (notFetched) {
    page.textContent = `The manual page ${name}.1 is beside this page; a page from the file system cannot read it (serve the folder, or run man ./${name}.1).`;
  }
}
addEventListener('hashchange', show);
show();
