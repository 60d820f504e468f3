%{
// SQL grammar: one statement into a tree of template nodes (node.h). The
// rules stand in a fixed order on purpose: bison's default conflict
// resolution (shift over reduce, earlier rule over later) is the one the
// analyser relies on, so moving a rule changes which parse wins. Each action builds a node with its kind and template; the
// templates are written as "$n" here and turned into argument codes once.
#include <string>

#include "analyser/parse_ctx.h"
#include "analyser/tpl.h"
#include "analyser/bst.h"

// Room for 200 states at first, doubling up to 10000: a statement nested
// deeper than that fails with "memory exhausted" rather than using more.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
%}

%code requires {
#include "analyser/node.h"
struct ParseContext;
}

%code provides {
int scsql_lex(SCSQL_STYPE* lval, void* scanner);
void scsql_error(ParseContext* ctx, void* scanner, const char* message);
}

%code {
namespace {
// A template in "$n" notation, converted once per call site.
#define T(readable) ([]() -> const char* { static const std::string t = tpl_FromDollar(readable); return t.c_str(); }())
inline ParseNode* L(int kind, const char* text) { return node_new(kind, text); }
template <typename... C>
inline ParseNode* N(int kind, const char* tpl, C*... children) {
    return node_new_n(kind, tpl, static_cast<int>(sizeof...(children)), children...);
}
// An expression that is nothing but a subquery gives the subquery node.
inline ParseNode* UnwrapSubquery(ParseNode* expr) {
    ParseNode* n = expr;
    const int path[] = {23, 91, 24, 60};
    for (int kind : path) {
        if (n == nullptr || n->kind != kind || n->childCount != 1) return expr;
        if (kind == 24 && n->tpl != nullptr && (n->tpl[0] == '+' || n->tpl[0] == '-')) return expr;
        if (kind == 60) {
            ParseNode* sub = n->firstChild;
            if (sub == nullptr || sub->kind != 85) return expr;
            n->firstChild = nullptr;
            n->childCount = 0;
            node_free_tree(&expr, node_free_texts);
            return sub;
        }
        n = n->firstChild;
    }
    return expr;
}
}  // namespace
}

%define api.pure full
%define api.prefix {scsql_}
%define api.token.prefix {TK_}
%define parse.error simple
%parse-param {ParseContext* ctx} {void* scanner}
%lex-param {void* scanner}

%union {
    const char* text;
    ParseNode* node;
}

%destructor { node_free_tree(&$$, node_free_texts); } <node>

%token <text> IDENT 258 STRING 259 INTEGER 260 DECIMAL 261 FLOAT 262 COMPARE 263 AGGREGATE 264
%token <text> ESCAPE_CLAUSE 265 DATE_LIT 266 TIME_LIT 267 TIMESTAMP_LIT 268 HEX 269 OLD_JOIN_OP 270
%token CONCAT 271 OR 272 AND 273 NOT 274 ALL 276 ANY 277 AS 278 ASC 279 BETWEEN 280 BY 281 CURRENT 282
%token DELETE 283 DESC 284 DISTINCT 285 EXISTS 286 FN 287 FROM 288 FULL 289 GROUP 290 HAVING 291 IN 292
%token INNER 293 IS 294 INSERT 295 INTO 296 JOIN 297 LEFT 298 LIKE 299 NULL_KW 300 OF 301 OJ 302 ON 303
%token OUTER 304 ORDER 305 OTHER_STMT 306 PARAM 307 PERCENT 308 RIGHT 309 SELECT 310 SET 311 UNION 312
%token UPDATE 313 USER 314 VALUES 315 WHERE 316 WITH 317 TIES 318 TOP 319 CASE 320 ELSE 321 END 322
%token THEN 323 WHEN 324 VENDOR_OPEN 325 VENDOR_CLOSE 326 ESC_OPEN 327 ESC_CLOSE 328 ESC_STMT 329
%token SCAN_ERROR 330

%left OR
%left AND
%precedence NOT

%type <node> dml_statement other_statement escape_statement positioned_delete searched_delete
%type <node> insert_statement insert_source select_statement query_spec set_quantifier top_percent top_ties
%type <node> select_head positioned_update assignment_list assignment searched_update where_opt select_list
%type <node> from_part table_list table_ref named_table joined_table join join_type inner_kw outer_side
%type <node> outer_opt where_clause group_by_opt column_list having_opt order_by_opt union_opt
%type <node> insert_columns_opt union order_by sort_list sort_item direction condition predicate
%type <node> old_join_predicate comparison between like like_escape_opt escape_clause null_test
%type <node> in_predicate value_list quantified quantifier exists subquery expression term factor primary
%type <node> as_opt select_item value pattern aggregate constant table_name column_ref table_ident
%type <node> column_ident alias cursor_name parameter table_alias integer compare_op old_join_op
%type <node> aggregate_name datetime_escape date_escape time_escape timestamp_escape date_value
%type <node> time_value timestamp_value outer_join_escape function_escape function_call function_name
%type <node> argument_list esc_open esc_close vendor_open vendor_close simple_case simple_when_list
%type <node> simple_when searched_case searched_when_list searched_when

%expect 4
%start statement

%%

statement
    : dml_statement     { ctx->root = $1; }
    | other_statement   { ctx->root = $1; }
    | escape_statement  { ctx->root = $1; }
    ;
dml_statement
    : select_statement
    | positioned_delete
    | searched_delete
    | insert_statement
    | positioned_update
    | searched_update
    ;
other_statement : OTHER_STMT { $$ = L(0, ""); } ;
escape_statement : ESC_STMT { $$ = L(61, ""); } ;
positioned_delete
    : DELETE FROM table_name WHERE CURRENT OF cursor_name { $$ = N(18, T("DELETE FROM $1 WHERE CURRENT OF $2"), $3, $7); }
    ;
searched_delete : DELETE FROM table_name where_opt { $$ = N(19, T("DELETE FROM $1 $2"), $3, $4); } ;
insert_statement
    : INSERT INTO table_name insert_columns_opt insert_source { $$ = N(28, T("INSERT INTO $1 $2 $3"), $3, $4, $5); }
    ;
 /* The VALUES keyword and parentheses stay in the regenerated text. */
insert_source
    : VALUES '(' value_list ')' { $$ = N(100, T("VALUES ( $1 )"), $3); }
    | query_spec                { $$ = N(100, T("$1"), $1); }
    ;
select_statement : query_spec order_by_opt { $$ = N(74, T("$1 $2"), $1, $2); } ;
query_spec : SELECT select_head select_list from_part { $$ = N(72, T("SELECT $1 $2 $3"), $2, $3, $4); } ;
set_quantifier
    : %empty    { $$ = L(42, ""); }
    | ALL       { $$ = L(42, "ALL"); }
    | DISTINCT  { $$ = L(42, "DISTINCT"); }
    ;
top_percent
    : %empty   { $$ = L(53, ""); }
    | PERCENT  { $$ = L(53, "PERCENT"); }
    ;
top_ties
    : %empty     { $$ = L(53, ""); }
    | WITH TIES  { $$ = L(53, "WITH TIES"); }
    ;
select_head
    : set_quantifier { $$ = N(53, T("$1"), $1); }
    | set_quantifier TOP integer top_percent top_ties { $$ = N(53, T("$1 TOP $2 $3 $4"), $1, $3, $4, $5); }
    | set_quantifier TOP integer ',' integer top_percent top_ties { $$ = N(53, T("$1 TOP $2,$3 $4 $5"), $1, $3, $5, $6, $7); }
    | set_quantifier TOP '(' expression ')' top_percent top_ties { $$ = N(53, T("$1 TOP ($2) $3 $4"), $1, $4, $6, $7); }
    | set_quantifier TOP '(' expression ',' expression ')' top_percent top_ties { $$ = N(53, T("$1 TOP ($2, $3) $4 $5"), $1, $4, $6, $8, $9); }
    ;
positioned_update
    : UPDATE table_name SET assignment_list WHERE CURRENT OF cursor_name { $$ = N(96, T("UPDATE $1 SET $2 WHERE CURRENT OF $3"), $2, $4, $8); }
    ;
assignment_list
    : assignment                      { $$ = N(5, T("$1"), $1); }
    | assignment_list ',' assignment  { $$ = N(5, T("$1, $2"), $1, $3); }
    ;
assignment
    : column_ident COMPARE expression  { $$ = N(4, T("$1 = $2"), $1, $3); }
    | column_ident COMPARE NULL_KW     { $$ = N(4, T("$1 = NULL"), $1); }
    ;
searched_update
    : UPDATE table_name FROM table_list SET assignment_list where_opt { $$ = N(97, T("UPDATE $1 FROM $2 SET $3 $4"), $2, $4, $6, $7); }
    | UPDATE table_name SET assignment_list FROM table_list where_opt { $$ = N(97, T("UPDATE $1 SET $2 FROM $3 $4"), $2, $4, $6, $7); }
    | UPDATE table_name SET assignment_list where_opt { $$ = N(97, T("UPDATE $1 SET $2 $3"), $2, $4, $5); }
    ;
where_opt
    : %empty        { $$ = L(54, ""); }
    | where_clause  { $$ = N(54, T("$1"), $1); }
    ;
select_list
    : select_item                  { $$ = N(73, T("$1"), $1); }
    | select_list ',' select_item  { $$ = N(73, T("$1, $2"), $1, $3); }
    | '*'                          { $$ = L(73, "*"); }
    ;
from_part
    : where_opt group_by_opt having_opt union_opt order_by_opt { $$ = N(86, T("$1 $2 $3 $4 $5"), $1, $2, $3, $4, $5); }
    | FROM table_list where_opt group_by_opt having_opt union_opt order_by_opt { $$ = N(86, T("FROM $1 $2 $3 $4 $5 $6"), $2, $3, $4, $5, $6, $7); }
    ;
table_list
    : table_ref                 { $$ = N(90, T("$1"), $1); }
    | table_list ',' table_ref  { $$ = N(90, T("$1, $2"), $1, $3); }
    ;
table_ref
    : named_table        { $$ = N(89, T("$1"), $1); }
    | outer_join_escape  { $$ = N(89, T("$1"), $1); }
    | joined_table       { $$ = N(89, T("$1"), $1); }
    ;
named_table
    : table_name                    { $$ = N(46, T("$1"), $1); }
    | table_name as_opt table_alias { $$ = N(46, T("$1 $2 $3"), $1, $2, $3); }
    ;
joined_table
    : join  { $$ = N(29, T("$1"), $1); }
    | '(' query_spec ')' as_opt table_alias order_by_opt { $$ = N(29, T("( $1 ) $2 $3 $4"), $2, $4, $5, $6); }
    | '(' joined_table ')' { $$ = N(29, T("( $1 )"), $2); }
    ;
join : table_ref join_type JOIN table_ref ON condition { $$ = N(62, T("$1 $2 JOIN $3 ON $4"), $1, $2, $4, $6); } ;
join_type
    : inner_kw             { $$ = N(30, T("$1"), $1); }
    | outer_side outer_opt { $$ = N(30, T("$1 $2"), $1, $2); }
    ;
inner_kw : INNER { $$ = L(27, "INNER"); } ;
outer_side
    : LEFT   { $$ = L(56, "LEFT"); }
    | RIGHT  { $$ = L(56, "RIGHT"); }
    | FULL   { $$ = L(56, "FULL"); }
    ;
outer_opt
    : %empty  { $$ = L(51, ""); }
    | OUTER   { $$ = L(51, "OUTER"); }
    ;
where_clause : WHERE condition { $$ = N(101, T("WHERE $1"), $2); } ;
group_by_opt
    : %empty                { $$ = L(47, ""); }
    | GROUP BY column_list  { $$ = N(47, T("GROUP BY $1"), $3); }
    ;
column_list
    : column_ref                  { $$ = N(12, T("$1"), $1); }
    | column_list ',' column_ref  { $$ = N(12, T("$1, $2"), $1, $3); }
    ;
having_opt
    : %empty            { $$ = L(48, ""); }
    | HAVING condition  { $$ = N(48, T("HAVING $1"), $2); }
    ;
order_by_opt
    : %empty    { $$ = L(50, ""); }
    | order_by  { $$ = N(50, T("$1"), $1); }
    ;
union_opt
    : %empty  { $$ = L(52, ""); }
    | union   { $$ = N(52, T("$1"), $1); }
    ;
insert_columns_opt
    : %empty               { $$ = L(45, ""); }
    | '(' column_list ')'  { $$ = N(45, T("( $1 )"), $2); }
    ;
union
    : UNION query_spec      { $$ = N(94, T("UNION $1"), $2); }
    | UNION ALL query_spec  { $$ = N(94, T("UNION ALL $1"), $3); }
    ;
order_by : ORDER BY sort_list { $$ = N(55, T("ORDER BY $1"), $3); } ;
sort_list
    : sort_item                { $$ = N(81, T("$1"), $1); }
    | sort_list ',' sort_item  { $$ = N(81, T("$1, $2"), $1, $3); }
    ;
sort_item
    : integer direction     { $$ = N(80, T("$1 $2"), $1, $2); }
    | column_ref direction  { $$ = N(80, T("$1 $2"), $1, $2); }
    | '(' expression ')' direction  { $$ = N(80, T("( $1 ) $2"), $2, $4); }
    ;
direction
    : %empty  { $$ = L(44, ""); }
    | ASC     { $$ = L(44, "ASC"); }
    | DESC    { $$ = L(44, "DESC"); }
    ;
condition
    : %empty                   { $$ = L(68, ""); }
    | condition OR condition   { $$ = N(68, T("$1 OR $2"), $1, $3); }
    | condition AND condition  { $$ = N(68, T("$1 AND $2"), $1, $3); }
    | NOT condition            { $$ = N(68, T("NOT $1"), $2); }
    | '(' condition ')'        { $$ = N(68, T("( $1 )"), $2); }
    | predicate                { $$ = N(68, T("$1"), $1); }
    ;
predicate
    : comparison          { $$ = N(59, T("$1"), $1); }
    | between             { $$ = N(59, T("$1"), $1); }
    | like                { $$ = N(59, T("$1"), $1); }
    | null_test           { $$ = N(59, T("$1"), $1); }
    | in_predicate        { $$ = N(59, T("$1"), $1); }
    | quantified          { $$ = N(59, T("$1"), $1); }
    | exists              { $$ = N(59, T("$1"), $1); }
    | old_join_predicate  { $$ = N(59, T("$1"), $1); }
    ;
old_join_predicate : column_ref old_join_op column_ref { $$ = N(84, T("$1 $2 $3"), $1, $2, $3); } ;
/* «a = (SELECT ...)»: the subquery itself is the right operand. Written as
   its own rule beside the expression rule, it would be a reduce/reduce
   conflict that bison cannot pin, so the expression rule unwraps it. */
comparison
    : expression compare_op expression  { $$ = N(14, T("$1 $2 $3"), $1, $2, UnwrapSubquery($3)); }
    ;
between
    : expression NOT BETWEEN expression AND expression  { $$ = N(6, T("$1 NOT BETWEEN $2 AND $3"), $1, $4, $6); }
    | expression BETWEEN expression AND expression      { $$ = N(6, T("$1 BETWEEN $2 AND $3"), $1, $3, $5); }
    ;
like
    : expression NOT LIKE pattern like_escape_opt  { $$ = N(31, T("$1 NOT LIKE $2 $3"), $1, $4, $5); }
    | expression LIKE pattern like_escape_opt      { $$ = N(31, T("$1 LIKE $2 $3"), $1, $3, $4); }
    ;
like_escape_opt
    : %empty                                { $$ = L(49, ""); }
    | escape_clause                         { $$ = N(49, T("$1"), $1); }
    | vendor_open escape_clause vendor_close { $$ = N(49, T("$1 $2 $3"), $1, $2, $3); }
    | esc_open escape_clause esc_close       { $$ = N(49, T("$1 $2 $3"), $1, $2, $3); }
    ;
escape_clause : ESCAPE_CLAUSE { $$ = L(21, $1); } ;
null_test
    : column_ref IS NOT NULL_KW  { $$ = N(33, T("$1 IS NOT NULL"), $1); }
    | column_ref IS NULL_KW      { $$ = N(33, T("$1 IS NULL"), $1); }
    | value IS NOT NULL_KW       { $$ = N(33, T("$1 IS NOT NULL"), $1); }
    | value IS NULL_KW           { $$ = N(33, T("$1 IS NULL"), $1); }
    | '(' expression ')' IS NOT NULL_KW  { $$ = N(33, T("( $1 ) IS NOT NULL"), $2); }
    | '(' expression ')' IS NULL_KW      { $$ = N(33, T("( $1 ) IS NULL"), $2); }
    ;
in_predicate
    : expression NOT IN subquery                { $$ = N(26, T("$1 NOT IN $2"), $1, $4); }
    | expression IN subquery                    { $$ = N(26, T("$1 IN $2"), $1, $3); }
    | expression NOT IN '(' value_list ')'      { $$ = N(26, T("$1 NOT IN ( $2 )"), $1, $5); }
    | expression IN '(' value_list ')'          { $$ = N(26, T("$1 IN ( $2 )"), $1, $4); }
    ;
value_list
    : value                 { $$ = N(99, T("$1"), $1); }
    | value_list ',' value  { $$ = N(99, T("$1, $2"), $1, $3); }
    ;
quantified : expression compare_op quantifier subquery { $$ = N(66, T("$1 $2 $3 $4"), $1, $2, $3, $4); } ;
quantifier
    : ANY  { $$ = L(2, "ANY"); }
    | ALL  { $$ = L(2, "ALL"); }
    ;
exists : EXISTS subquery { $$ = N(22, T("EXISTS $1"), $2); } ;
subquery
    : '(' SELECT set_quantifier select_list FROM table_list where_opt group_by_opt having_opt ')'
        { $$ = N(85, T("( SELECT $1 $2 FROM $3 $4 $5 $6 )"), $3, $4, $6, $7, $8, $9); }
    ;
expression
    : term                     { $$ = N(23, T("$1"), $1); }
    | expression CONCAT term   { $$ = N(23, T("$1 || $2"), $1, $3); }
    | expression '+' term      { $$ = N(23, T("$1 + $2"), $1, $3); }
    | expression '-' term      { $$ = N(23, T("$1 - $2"), $1, $3); }
    | simple_case              { $$ = N(23, T("$1"), $1); }
    | searched_case            { $$ = N(23, T("$1"), $1); }
    ;
term
    : factor           { $$ = N(91, T("$1"), $1); }
    | term '*' factor  { $$ = N(91, T("$1 * $2"), $1, $3); }
    | term '/' factor  { $$ = N(91, T("$1 / $2"), $1, $3); }
    ;
factor
    : primary      { $$ = N(24, T("$1"), $1); }
    | '+' primary  { $$ = N(24, T("+$1"), $2); }
    | '-' primary  { $$ = N(24, T("-$1"), $2); }
    ;
primary
    : column_ref          { $$ = N(60, T("$1"), $1); }
    | parameter           { $$ = N(60, T("$1"), $1); }
    | constant            { $$ = N(60, T("$1"), $1); }
    | function_escape     { $$ = N(60, T("$1"), $1); }
    | function_call       { $$ = N(60, T("$1"), $1); }
    | aggregate           { $$ = N(60, T("$1"), $1); }
    | USER                { $$ = L(60, "USER"); }
    | subquery            { $$ = N(60, T("$1"), $1); }
    | '(' expression ')'  { $$ = N(60, T("( $1 )"), $2); }
    ;
as_opt
    : %empty  { $$ = L(43, ""); }
    | AS      { $$ = L(43, "AS"); }
    ;
select_item
    : expression               { $$ = N(75, T("$1"), $1); }
    | expression as_opt alias  { $$ = N(75, T("$1 $2 $3"), $1, $2, $3); }
    | IDENT '.' '*'
        { $$ = N(75, T("$1.*"), N(88, T("$1"), L(87, $1))); }
    | IDENT '.' IDENT '.' '*'
        { $$ = N(75, T("$1.*"), N(88, T("$1.$2"), L(57, $1), L(87, $3))); }
    | IDENT '.' IDENT '.' IDENT '.' '*'
        { $$ = N(75, T("$1.*"), N(88, T("$1.$2.$3"), L(63, $1), L(57, $3), L(87, $5))); }
    | IDENT '.' '.' IDENT '.' '*'
        { $$ = N(75, T("$1.*"), N(88, T("$1..$2"), L(63, $1), L(88, $4))); }
    | IDENT ':' IDENT '.' '*'
        { $$ = N(75, T("$1.*"), N(88, T("$1:$2"), L(63, $1), L(88, $3))); }
    | IDENT ':' IDENT '.' IDENT '.' '*'
        { $$ = N(75, T("$1.*"), N(88, T("$1:$2.$3"), L(63, $1), L(57, $3), L(87, $5))); }
    | IDENT '@' IDENT ':' IDENT '.' IDENT '.' '*'
        { $$ = N(75, T("$1.*"), N(88, T("$1:$2.$3"), N(63, T("$1 @ $2"), L(64, $1), L(64, $3)), L(57, $5), L(87, $7))); }
    | IDENT '@' IDENT ':' IDENT '.' '*'
        { $$ = N(75, T("$1.*"), N(88, T("$1:$2"), N(63, T("$1 @ $2"), L(64, $1), L(64, $3)), L(87, $5))); }
    ;
value
    : parameter  { $$ = N(98, T("$1"), $1); }
    | constant   { $$ = N(98, T("$1"), $1); }
    | USER       { $$ = L(98, "USER"); }
    ;
pattern
    : parameter  { $$ = N(58, T("$1"), $1); }
    | STRING     { $$ = L(58, $1); }
    | USER       { $$ = L(58, "USER"); }
    ;
aggregate
    : aggregate_name '(' '*' ')'
        {
            // Only COUNT takes "*"; turning another name into "COUNT (*)"
            // would change what the statement means.
            bool isCount = scsql_ascii_casecmp(node_text($1), "COUNT") == 0;
            node_free_tree(&$1, node_free_texts);
            if (!isCount) {
                scsql_error(ctx, scanner, "syntax error");
                YYERROR;
            }
            $$ = L(76, "COUNT (*)");
        }
    | aggregate_name '(' DISTINCT column_ref ')'  { $$ = N(76, T("$1( DISTINCT $2 )"), $1, $4); }
    | aggregate_name '(' expression ')'           { $$ = N(76, T("$1( $2 )"), $1, $3); }
    ;
constant
    : STRING           { $$ = L(32, $1); }
    | integer          { $$ = N(32, T("$1"), $1); }
    | DECIMAL          { $$ = L(32, $1); }
    | FLOAT            { $$ = L(32, $1); }
    | datetime_escape  { $$ = N(32, T("$1"), $1); }
    | HEX              { $$ = L(7, $1); }
    ;
/* "@" is written with blanks around it: glued to the following name it would
   scan back as one identifier ("@name"), changing what the text means. */
table_name
    : table_ident                         { $$ = N(88, T("$1"), $1); }
    | IDENT '.' IDENT                     { $$ = N(88, T("$1.$2"), L(63, $1), L(87, $3)); }
    | IDENT '.' '.' IDENT                 { $$ = N(88, T("$1..$2"), L(63, $1), L(87, $4)); }
    | IDENT '.' IDENT '.' IDENT           { $$ = N(88, T("$1.$2.$3"), L(63, $1), L(57, $3), L(87, $5)); }
    | IDENT '@' IDENT                     { $$ = N(88, T("$1 @ $2"), L(87, $1), L(63, $3)); }
    | IDENT '.' IDENT '@' IDENT           { $$ = N(88, T("$1.$2 @ $3"), L(57, $1), L(87, $3), L(63, $5)); }
    | IDENT ':' IDENT                     { $$ = N(88, T("$1:$2"), L(63, $1), L(87, $3)); }
    | IDENT '@' IDENT ':' IDENT           { $$ = N(88, T("$1:$2"), N(63, T("$1 @ $2"), L(64, $1), L(64, $3)), L(87, $5)); }
    | IDENT ':' IDENT '.' IDENT           { $$ = N(88, T("$1:$2.$3"), L(63, $1), L(57, $3), L(87, $5)); }
    | IDENT '@' IDENT ':' IDENT '.' IDENT { $$ = N(88, T("$1:$2.$3"), N(63, T("$1 @ $2"), L(64, $1), L(64, $3)), L(57, $5), L(87, $7)); }
    ;
column_ref
    : column_ident                { $$ = N(11, T("$1"), $1); }
    | IDENT '.' IDENT             { $$ = N(11, T("$1.$2"), L(87, $1), L(10, $3)); }
    | IDENT '.' IDENT '.' IDENT   { $$ = N(11, T("$1.$2.$3"), L(57, $1), L(87, $3), L(10, $5)); }
    ;
table_ident : IDENT { $$ = L(87, $1); } ;
column_ident : IDENT { $$ = L(10, $1); } ;
alias : IDENT { $$ = L(9, $1); } ;
cursor_name : IDENT { $$ = L(16, $1); } ;
parameter : PARAM { $$ = L(20, "?"); } ;
table_alias : IDENT { $$ = L(15, $1); } ;
integer : INTEGER { $$ = L(95, $1); } ;
compare_op : COMPARE { $$ = L(13, $1); } ;
old_join_op : OLD_JOIN_OP { $$ = L(56, $1); } ;
aggregate_name : AGGREGATE { $$ = L(1, $1); } ;
datetime_escape
    : date_escape       { $$ = N(35, T("$1"), $1); }
    | time_escape       { $$ = N(35, T("$1"), $1); }
    | timestamp_escape  { $$ = N(35, T("$1"), $1); }
    ;
date_escape
    : vendor_open date_value vendor_close  { $$ = N(34, T("$1 $2 $3"), $1, $2, $3); }
    | esc_open date_value esc_close        { $$ = N(34, T("$1 $2 $3"), $1, $2, $3); }
    ;
time_escape
    : vendor_open time_value vendor_close  { $$ = N(40, T("$1 $2 $3"), $1, $2, $3); }
    | esc_open time_value esc_close        { $$ = N(40, T("$1 $2 $3"), $1, $2, $3); }
    ;
timestamp_escape
    : vendor_open timestamp_value vendor_close  { $$ = N(41, T("$1 $2 $3"), $1, $2, $3); }
    | esc_open timestamp_value esc_close        { $$ = N(41, T("$1 $2 $3"), $1, $2, $3); }
    ;
date_value : DATE_LIT { $$ = L(17, $1); } ;
time_value : TIME_LIT { $$ = L(92, $1); } ;
timestamp_value : TIMESTAMP_LIT { $$ = L(93, $1); } ;
outer_join_escape
    : esc_open OJ join esc_close        { $$ = N(38, T("$1 oj $2 $3"), $1, $3, $4); }
    | vendor_open OJ join vendor_close  { $$ = N(38, T("$1 oj $2 $3"), $1, $3, $4); }
    ;
function_escape
    : esc_open FN function_call esc_close        { $$ = N(39, T("$1 fn $2 $3"), $1, $3, $4); }
    | vendor_open FN function_call vendor_close  { $$ = N(39, T("$1 fn $2 $3"), $1, $3, $4); }
    ;
function_call : function_name '(' argument_list ')' { $$ = N(67, T("$1( $2 )"), $1, $3); } ;
function_name : IDENT { $$ = L(25, $1); } ;
argument_list
    : %empty                          { $$ = L(3, ""); }
    | expression                      { $$ = N(3, T("$1"), $1); }
    | expression ',' argument_list    { $$ = N(3, T("$1, $2"), $1, $3); }
    | expression FROM expression      { $$ = N(3, T("$1 FROM $2"), $1, $3); }
    | expression IN expression        { $$ = N(3, T("$1 IN $2"), $1, $3); }
    ;
esc_open : ESC_OPEN { $$ = L(36, "{"); } ;
esc_close : ESC_CLOSE { $$ = L(37, "}"); } ;
 /* The vendor form is regenerated in brace form: its "--(*" opener would
    comment out the rest of a regenerated one-line statement. */
vendor_open : VENDOR_OPEN { $$ = L(36, "{"); } ;
vendor_close : VENDOR_CLOSE { $$ = L(37, "}"); } ;
simple_case : CASE expression simple_when_list END { $$ = N(77, T("CASE $1 $2 END"), $2, $3); } ;
simple_when_list
    : simple_when                   { $$ = N(78, T("$1"), $1); }
    | simple_when_list simple_when  { $$ = N(78, T("$1 $2"), $1, $2); }
    ;
simple_when
    : WHEN expression THEN expression  { $$ = N(79, T("WHEN $1 THEN $2"), $2, $4); }
    | ELSE expression                  { $$ = N(79, T("ELSE $1"), $2); }
    ;
searched_case : CASE searched_when_list END { $$ = N(69, T("CASE $1 END"), $2); } ;
searched_when_list
    : searched_when                     { $$ = N(70, T("$1"), $1); }
    | searched_when_list searched_when  { $$ = N(70, T("$1 $2"), $1, $2); }
    ;
searched_when
    : WHEN condition THEN expression  { $$ = N(71, T("WHEN $1 THEN $2"), $2, $4); }
    | ELSE expression                 { $$ = N(71, T("ELSE $1"), $2); }
    ;

%%
