-- The demo database of scripts/demo, for SQLite through the query library.
-- This file is UTF-8; the demo converts it to GBK with iconv before sqlite3
-- reads it, so the Chinese texts are stored as the GBK bytes the plug-in
-- works with.
--
-- The column types are ones that both SQLite backends describe alike, the
-- native one and the SQLite ODBC driver of `scripts/demo windows`: integer,
-- real, varchar2(n) and char(n) (Oracle takes them too). The driver reads
-- number(p) and number(p,s) as text.

-- The query templates, one statement per query name. ${schemaId},
-- ${operatorNo} and ${combiId} become the request's numbers (${combiId}
-- becomes a.l_basecombi_id, so matches every row, when the request gives no
-- positive combination); ${condition} becomes " and " and the request's
-- condition, or nothing.
create table tcl_querytemplate (
  vc_query_name   varchar2(64) primary key,
  vc_sql_template varchar2(2000) not null
);
insert into tcl_querytemplate values ('组合持仓',
  'select a.l_basecombi_id, c.vc_combi_name, a.vc_stock_code, a.vc_stock_name, a.l_current_amount, a.en_cost_price'
  || ' from tposition a, tbasecombi c'
  || ' where c.l_basecombi_id = a.l_basecombi_id and a.l_basecombi_id = ${combiId}${condition}'
  || ' order by a.l_basecombi_id, a.vc_stock_code');
insert into tcl_querytemplate values ('方案成交',
  'select a.l_trade_no, a.l_date, a.l_basecombi_id, a.vc_stock_code, a.vc_stock_name, a.c_direction, a.l_deal_amount, a.en_deal_price'
  || ' from ttrade a'
  || ' where a.l_schema_id = ${schemaId} and a.l_operator_no = ${operatorNo} and a.l_basecombi_id = ${combiId}${condition}'
  || ' order by a.l_trade_no');

-- What the connection bootstrap reads: the server's version and the
-- privileged account (user type 5).
create table v$instance (version varchar2(17));
insert into v$instance values ('11.2.0.4.0');

create table dual (dummy varchar2(1));
insert into dual values ('X');

-- vc_password is the password cipher's text of the privileged password
-- under the key text of examples/if-config.xml (brixa-demo), made once with
-- the project's EncryptPassword by a throwaway program. The plain text is
-- not kept anywhere; SQLite ignores user names and passwords.
create table qzuserpassword (
  l_user_type  integer not null,
  vc_user_name varchar2(32) not null,
  vc_password  varchar2(32) not null
);
insert into qzuserpassword values (5, 'qz_admin', '95328E59AB3C0D5E2C78D36147712FAF');

-- The business tables: funds, their combinations, positions and the trades
-- of the arbitrage schemes.
create table tfund (
  l_fund_id    integer primary key,
  vc_fund_name varchar2(64) not null
);
insert into tfund values (1, '稳健增长混合基金');
insert into tfund values (2, '沪深300指数增强基金');

create table tbasecombi (
  l_basecombi_id integer primary key,
  l_fund_id      integer not null references tfund,
  vc_combi_name  varchar2(64) not null
);
insert into tbasecombi values (11, 1, '稳健增长-股票组合');
insert into tbasecombi values (12, 1, '稳健增长-套利组合');
insert into tbasecombi values (21, 2, '指数增强-现货组合');

create table tposition (
  l_basecombi_id   integer not null references tbasecombi,
  vc_stock_code    varchar2(16) not null,
  vc_stock_name    varchar2(32) not null,
  l_current_amount integer not null,
  en_cost_price    real not null
);
insert into tposition values (11, '600036', '招商银行', 12000, 35.420);
insert into tposition values (11, '600519', '贵州茅台', 300, 1688.000);
insert into tposition values (12, '510300', '沪深300ETF', 50000, 3.912);
insert into tposition values (21, '000001', '平安银行', 8000, 11.250);
insert into tposition values (21, '601318', '中国平安', 2500, 47.830);

-- c_direction: 1 buy, 2 sell.
create table ttrade (
  l_trade_no     integer primary key,
  l_date         integer not null,
  l_schema_id    integer not null,
  l_operator_no  integer not null,
  l_basecombi_id integer not null references tbasecombi,
  vc_stock_code  varchar2(16) not null,
  vc_stock_name  varchar2(32) not null,
  c_direction    char(1) not null,
  l_deal_amount  integer not null,
  en_deal_price  real not null
);
insert into ttrade values (1, 20240603, 1, 1001, 12, '510300', '沪深300ETF', '1', 20000, 3.905);
insert into ttrade values (2, 20240603, 1, 1001, 12, '510300', '沪深300ETF', '2', 5000, 3.921);
insert into ttrade values (3, 20240603, 1, 1001, 11, '600036', '招商银行', '1', 2000, 35.300);
insert into ttrade values (4, 20240604, 1, 1002, 11, '600519', '贵州茅台', '1', 100, 1690.500);
insert into ttrade values (5, 20240604, 2, 1001, 21, '601318', '中国平安', '2', 500, 48.100);
