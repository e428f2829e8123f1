-- The back office's tables as the plug-in meets them, made by the superuser
-- in the database brixa of a fresh server. The texts are UTF-8 here and in
-- the server; the plug-in's session sees them as GBK.
--
-- rs_reader is the account of if-config.xml: it may read only what the
-- bootstrap reads. rs_root is the privileged account that qzuserpassword
-- names: it alone may read the templates and the data. The test sets both
-- passwords and stores rs_root's in qzuserpassword. rs_root's sessions start
-- reading a backslash in a literal as an escape, as old servers' did: the
-- query library must turn that off before the plug-in quotes a query name.
create role rs_reader login;
create role rs_root login;
alter role rs_root set standard_conforming_strings = off;
alter role rs_root set backslash_quote = on;

create view v$instance as select '11.2.0.4.0'::varchar(17) as version;
create table qzuserpassword(vc_user_name varchar(30), vc_password varchar(32), l_user_type integer);
grant select on v$instance, qzuserpassword to rs_reader;

create table tcl_querytemplate(vc_query_name varchar(64) primary key, vc_sql_template varchar(2000));
create table fund(l_fund_id integer, vc_fund_name varchar(40), vc_manager varchar(20));
create table secret_accounts(owner varchar(20), pw varchar(20));
grant select on tcl_querytemplate, fund, secret_accounts to rs_root;

insert into fund values
  (1, '稳健增长一号', '张三'),
  (2, '价值精选', '李四'),
  (3, '稳健收益', '张三');
insert into secret_accounts values ('alice', 'hunter2');
insert into tcl_querytemplate values
  ('基金列表', 'select a.l_fund_id, a.vc_fund_name from fund a where a.l_fund_id >= ${schemaId}${condition} order by a.l_fund_id');
