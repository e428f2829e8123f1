-- The table of the end-to-end bench, added to the demo database: 100,000
-- trades of ten columns (integers, codes, the demo's GBK stock names,
-- prices), shaped like ttrade. Read after the demo database, so that the
-- names come from tposition as GBK bytes.
create table tbench (
  l_trade_no     number(10) primary key,
  l_date         number(8) not null,
  l_schema_id    number(10) not null,
  l_operator_no  number(10) not null,
  l_basecombi_id number(10) not null,
  vc_stock_code  varchar2(16) not null,
  vc_stock_name  varchar2(32) not null,
  c_direction    char(1) not null,
  l_deal_amount  number(16) not null,
  en_deal_price  number(12,3) not null
);
with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
insert into tbench
select i, 20240101 + i % 28, 1 + i % 3, 1001 + i % 7,
       (select l_basecombi_id from tposition where rowid = 1 + i % 5),
       printf('%06d', 600000 + i % 1000),
       (select vc_stock_name from tposition where rowid = 1 + i % 5),
       1 + i % 2, 100 * (1 + i % 500), round(3.5 + (i % 1000) / 7.0, 3)
from n;

-- The second shape: ten short texts per row, like many back-office tables.
create table tshort (
  c1 varchar2(16), c2 varchar2(16), c3 varchar2(16), c4 varchar2(16), c5 varchar2(16),
  c6 varchar2(16), c7 varchar2(16), c8 varchar2(16), c9 varchar2(16), c10 varchar2(16)
);
with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
insert into tshort
select 'value ' || i, 'value ' || (i + 1), 'value ' || (i + 2), 'value ' || (i + 3), 'value ' || (i + 4),
       'value ' || (i + 5), 'value ' || (i + 6), 'value ' || (i + 7), 'value ' || (i + 8), 'value ' || (i + 9)
from n;
