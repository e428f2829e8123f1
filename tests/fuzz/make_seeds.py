#!/usr/bin/env python3
# Writes the seed corpora corpus/NAME from the cases of the unit tests, in
# UTF-8 as the fuzz build keeps its texts:  tests/fuzz/make_seeds.py tests/fuzz/corpus
import os, sys
root = sys.argv[1]
def write(target, name, data):
    d = os.path.join(root, target); os.makedirs(d, exist_ok=True)
    if isinstance(data, str): data = data.encode('utf-8')
    open(os.path.join(d, name), 'wb').write(data)

instant = "即时查询"
limit = 256  # kMaxXmlDepth
def nested(depth, inner, open_tag="<c>", close_tag="</c>"):
    return open_tag*depth + inner + close_tag*depth

requests = {
 "instant": f'<q queryName="{instant}" queryCondition="select * from t where a &lt; 3"/>',
 "template": '<q schemaId="1" operatorNo="2" combiId="3" queryName="持仓查询" queryCondition="a.x=1"/>',
 "integers": '<q schemaId=" -5" operatorNo="12abc" combiId="99999999999" queryName="n" queryCondition=""/>',
 "empty": "",
 "declaration-comment-doctype": f'\ufeff<?xml version="1.0" encoding="GBK"?><!-- c --><!DOCTYPE q [<!ENTITY e "x">]><q queryName="{instant}" queryCondition="x"/>',
 "cdata-first": '<![CDATA[x]]><q queryName="a" queryCondition="b"/>',
 "no-condition": '<q queryName="a" querycondition="b"/>',
 "unclosed": '<q queryName="a" queryCondition="b"><x/>',
 "text-outside-root": '<q queryName="a" queryCondition="b"/>tail',
 "quote-in-name": '<q queryName="a&quot;&amp;&lt;b\'" queryCondition="c"/>',
 "nul-reference": '<q queryName="a&#0;b" queryCondition=""/>',
 "children-and-text": f'<q queryName="{instant}" queryCondition="x">text<c a="1"/><![CDATA[y]]></q><second/>',
 "depth-at-limit": f'<q queryName="{instant}" queryCondition="x">' + nested(limit - 1, "") + "</q>",
 "depth-past-limit": f'<q queryName="{instant}" queryCondition="x">' + nested(limit, "") + "</q>",
}
for k, v in requests.items(): write("request", k, v)

two_by_three = ('<DATAPACKET><METADATA><FIELD attrname="id" fieldtype="3" WIDTH="10"/>'
  '<FIELD attrname="名称" fieldtype="1" WIDTH="40"/><FIELD attrname="note" fieldtype="1" WIDTH="8"/>'
  '</METADATA><ROWDATA><ROW id="1" 名称="一" note="x"/><ROW id="2" 名称="二"/></ROWDATA></DATAPACKET>')
answers = {
 "two-by-three": two_by_three,
 "escapes": '<DATAPACKET><METADATA><FIELD attrname="a&amp;b" fieldtype="12abc" WIDTH="x"/></METADATA><ROWDATA><ROW x="&quot;&lt;&gt;&#65;&#x4E00;\t\n"/></ROWDATA></DATAPACKET>',
 "later-attribute-wins": '<D><METADATA><FIELD attrname="a" attrname="b" fieldtype="1" fieldtype="2" WIDTH="3" other="9"/></METADATA><ROWDATA/></D>',
 "text-and-cdata": '<D><METADATA>t<![CDATA[c]]><FIELD attrname="a"/></METADATA><ROWDATA>r<ROW a="1"/><![CDATA[x]]></ROWDATA><ErrorMsg code="0"/></D>',
 "empty-rowdata": '<D><METADATA><FIELD attrname="a"/></METADATA><ROWDATA></ROWDATA></D>',
 "row-too-wide": '<D><METADATA><FIELD attrname="a"/></METADATA><ROWDATA><ROW a="1"/><ROW a="2" b="3"/></ROWDATA></D>',
 "no-rowdata": '<D><METADATA><FIELD attrname="a"/></METADATA></D>',
 "odd-names": '<D><METADATA><FIELD attrname=""/><FIELD attrname="a b"/><FIELD attrname="x=&quot;"/></METADATA><ROWDATA><ROW p="1" q="2" r="3"/></ROWDATA></D>',
 "nul-reference": '<D><METADATA><FIELD attrname="a"/></METADATA><ROWDATA><ROW a="x&#0;"/></ROWDATA></D>',
 "nested-row": '<D><METADATA><FIELD attrname="a"/></METADATA><ROWDATA><ROW a="1">' + nested(limit - 3, "x") + '</ROW></ROWDATA></D>',
 "many-rows": '<DATAPACKET><METADATA><FIELD attrname="n" fieldtype="3" WIDTH="4"/></METADATA><ROWDATA>' + "".join(f'<ROW n="{i}"/>' for i in range(300)) + '</ROWDATA></DATAPACKET>',
}
for k, v in answers.items(): write("answer", k, v)
write("answer", "cut", two_by_three[: len(two_by_three) * 5 // 8])

log = "<log><loglevel>0</loglevel><peropen>0</peropen><testpath/></log>"
def host_file(db): return f"<if-config>{log}<db>{db}</db><server port=\"8080\">main</server></if-config>"
configs = {
 "plain-password": host_file("<dbname>orcl</dbname><username>u</username><password>tiger</password><encryptkey>key1</encryptkey>"),
 "empty-key": host_file("<dbname>orcl</dbname><username>u</username><password>tiger</password><encryptkey/>"),
 "cipher-text": host_file("<dbname>orcl</dbname><username>u</username><password>7B80491580D7399AE9519307DAF808FF</password><encryptkey>brixa-key</encryptkey>"),
 "empty-password": host_file("<dbname>d</dbname><username>u</username><password/><encryptkey>k</encryptkey>"),
 "password-17": host_file("<dbname>d</dbname><username>u</username><password>seventeen-bytes!!</password><encryptkey>k</encryptkey>"),
 "missing-key": host_file("<dbname>d</dbname><username>u</username><password>p</password>"),
 "declaration-comment": '<?xml version="1.0" encoding="GBK"?>\n<!-- 主机配置 -->\n<if-config>\n\t<log>\n\t\t<loglevel> 2 </loglevel>\n\t\t<peropen>1</peropen>\n\t\t<perfile>perf.log</perfile>\n\t</log>\n\t<db>\n\t\t<dbname>orcl</dbname>\n\t\t<username>u</username>\n\t\t<password>\n\t\t\tsecret\n\t\t</password>\n\t\t<encryptkey>k</encryptkey>\n\t</db>\n</if-config>\n',
 "other-root": '<config><log><peropen>0</peropen><testpath/></log><db><dbname>orcl</dbname><username>u</username><password>pw</password><encryptkey>k</encryptkey></db></config>',
 "mixed-and-cdata": '\ufeff<if-config a="1" b=\'"q"\'><x>first<![CDATA[second]]></x><db>t<dbname>d</dbname><username>u</username><password><![CDATA[p<&]]></password><encryptkey>k&amp;</encryptkey><timeout>30</timeout></db></if-config>',
 "upper-db": "<if-config><DB><dbname>d</dbname><username>u</username><password>p</password><encryptkey>k</encryptkey></DB></if-config>",
 "not-well-formed": "<if-config><db>",
 "deep-at-limit": host_file("<dbname>d</dbname><username>u</username><password>p</password><encryptkey/>")
     .replace("</if-config>", nested(limit - 1, "", "<x>", "</x>") + "</if-config>"),
}
for k, v in configs.items(): write("config", k, v)

def cipher(key, text): return bytes([len(key)]) + key.encode() + text.encode()
cipher_seeds = {
 "decrypt": cipher("brixa-key", "7B80491580D7399AE9519307DAF808FF"),
 "default-key": cipher("", "B0D580FB751532D2C6552417CC385617"),
 "lower-case": cipher("k", "7b80491580d7399ae9519307daf808ff"),
 "not-hex": cipher("k", "ZZ80491580D7399AE9519307DAF8\u00ff\u00ff"),
 "password": cipher("key1", "tiger"),
 "sixteen": cipher("k", "exactly16bytes!!"),
 "key-too-long": cipher("sixteen-byte-key", "7B80491580D7399AE9519307DAF808FF"),
}
for k, v in cipher_seeds.items(): write("cipher", k, v)

def replace(pattern, replacement, text):
    return bytes([len(pattern) - 1, len(replacement)]) + (pattern + replacement + text).encode()
replace_seeds = {
 "placeholder": replace("${x}", "12", "a=${x} and b=${X}"),
 "overlap": replace("aba", "X", "ababa"),
 "replacement-holds-pattern": replace("${c}", "${c}${c}", "x${c}y"),
 "at-the-end": replace("${cond}", "and a=1", "where 1=1 ${cond}"),
 "gbk": replace("${x}", "值", "名称=${x}"),
 "empty-text": replace("ab", "", ""),
}
for k, v in replace_seeds.items(): write("replace", k, v)

limits = {
 "decoys": '<r a="<x>" b=\'<y>\'><!-- <z> --><![CDATA[<w>]]><?pi <v>?><!DOCTYPE d [<!ELEMENT x (y)>]>a &gt; b</r>',
 "references": '<r a="&#48;&#x30;&amp;#0;">&#38;#0;<c>&#;</c></r>',
 "depth-at-limit": nested(limit, "x", "<a>", "</a>"),
 "depth-past-limit": nested(limit + 1, "x", "<a>", "</a>"),
 "empty-past-limit": nested(limit, "<e/>", "<a>", "</a>"),
 "two-roots": "<r/>" + nested(20, "", "<a>", "</a>"),
}
for k, v in limits.items(): write("xml_limits", k, v)

# serve's request reader: the rows of the strict HTTP table, each arriving
# in pieces of 7 bytes (the first byte), then a kept-alive pair.
import json, re
table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../host/tests/strict_http_cases.json")
def expand(parts):
    return "".join(p if isinstance(p, str) else expand(p["repeat"]) * p["times"] for p in parts)
for number, case in enumerate(json.load(open(table, encoding="utf-8"))["cases"]):
    name = "%02d-" % number + re.sub(r"[^a-z0-9]+", "-", case["name"].lower()).strip("-")
    write("http_request", name, b"\x06" + expand(case["send"]).replace("TOKEN", "t" * 16).encode("latin-1"))
write("http_request", "two-kept-alive", b"\x00" + b"POST /query HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n<q/>"
      b"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
