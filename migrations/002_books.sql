-- The shop's books: accounts, categories, parties, products, invoices and their
-- lines, stock movements, cheques and money rows, with the starter rows.
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('cash', 'bank')),
    opening_balance INTEGER NOT NULL DEFAULT 0,
    note TEXT NOT NULL DEFAULT '',
    active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);

CREATE TABLE categories (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('income', 'expense')),
    active INTEGER NOT NULL DEFAULT 1
);

CREATE UNIQUE INDEX categories_name_idx ON categories(kind, name) WHERE active = 1;

CREATE TABLE parties (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    phone TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT 'customer' CHECK (kind IN ('customer', 'supplier')),
    opening_balance INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);

CREATE TABLE products (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    unit TEXT NOT NULL DEFAULT 'عدد',
    sale_price INTEGER NOT NULL DEFAULT 0,
    buy_price INTEGER NOT NULL DEFAULT 0,
    track_stock INTEGER NOT NULL DEFAULT 1,
    low_stock INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);

CREATE TABLE invoices (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('sale', 'purchase')),
    number INTEGER NOT NULL,
    party_id INTEGER REFERENCES parties(id),
    at INTEGER NOT NULL,
    items_amount INTEGER NOT NULL,
    discount_amount INTEGER NOT NULL DEFAULT 0,
    total_amount INTEGER NOT NULL,
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'cancelled')),
    created_at INTEGER NOT NULL,
    cancelled_at INTEGER
);

CREATE UNIQUE INDEX invoices_number_idx ON invoices(kind, number);
CREATE INDEX invoices_at_idx ON invoices(at);
CREATE INDEX invoices_party_idx ON invoices(party_id);

CREATE TABLE invoice_items (
    id INTEGER PRIMARY KEY,
    invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    product_id INTEGER REFERENCES products(id),
    title TEXT NOT NULL,
    unit TEXT NOT NULL DEFAULT '',
    quantity INTEGER NOT NULL CHECK (quantity > 0),
    unit_price INTEGER NOT NULL,
    unit_cost INTEGER NOT NULL DEFAULT 0,
    total_amount INTEGER NOT NULL
);

CREATE INDEX invoice_items_invoice_idx ON invoice_items(invoice_id);

CREATE TABLE stock_movements (
    id INTEGER PRIMARY KEY,
    product_id INTEGER NOT NULL REFERENCES products(id),
    quantity INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('sale', 'purchase', 'adjust')),
    invoice_id INTEGER REFERENCES invoices(id),
    note TEXT NOT NULL DEFAULT '',
    at INTEGER NOT NULL
);

CREATE INDEX stock_movements_product_idx ON stock_movements(product_id);
CREATE INDEX stock_movements_invoice_idx ON stock_movements(invoice_id);

CREATE TABLE cheques (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('received', 'issued')),
    party_id INTEGER REFERENCES parties(id),
    category_id INTEGER REFERENCES categories(id),
    amount INTEGER NOT NULL CHECK (amount > 0),
    due_at INTEGER NOT NULL,
    number TEXT NOT NULL DEFAULT '',
    bank TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'cleared', 'bounced')),
    settled_at INTEGER,
    created_at INTEGER NOT NULL
);

CREATE INDEX cheques_due_idx ON cheques(status, due_at);
CREATE INDEX cheques_party_idx ON cheques(party_id);

CREATE TABLE transactions (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('income', 'expense', 'transfer', 'receipt', 'payment')),
    at INTEGER NOT NULL,
    amount INTEGER NOT NULL CHECK (amount > 0),
    account_id INTEGER REFERENCES accounts(id),
    to_account_id INTEGER REFERENCES accounts(id),
    category_id INTEGER REFERENCES categories(id),
    party_id INTEGER REFERENCES parties(id),
    invoice_id INTEGER REFERENCES invoices(id),
    cheque_id INTEGER REFERENCES cheques(id),
    title TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    paid INTEGER NOT NULL DEFAULT 1,
    series_id INTEGER,
    created_at INTEGER NOT NULL,
    CHECK (paid = 0 OR account_id IS NOT NULL)
);

CREATE INDEX transactions_at_idx ON transactions(at);
CREATE INDEX transactions_account_idx ON transactions(account_id);
CREATE INDEX transactions_to_account_idx ON transactions(to_account_id);
CREATE INDEX transactions_party_idx ON transactions(party_id);
CREATE INDEX transactions_invoice_idx ON transactions(invoice_id);
CREATE INDEX transactions_cheque_idx ON transactions(cheque_id);
CREATE INDEX transactions_series_idx ON transactions(series_id);

INSERT INTO accounts(name, kind, created_at) VALUES
    ('صندوق', 'cash', CAST(strftime('%s', 'now') AS INTEGER)),
    ('حساب بانکی', 'bank', CAST(strftime('%s', 'now') AS INTEGER));

INSERT INTO categories(name, kind) VALUES
    ('اجاره', 'expense'),
    ('قبوض', 'expense'),
    ('حقوق و دستمزد', 'expense'),
    ('حمل و نقل', 'expense'),
    ('تعمیرات', 'expense'),
    ('ملزومات مغازه', 'expense'),
    ('مالیات و عوارض', 'expense'),
    ('خدمات', 'income'),
    ('درآمد متفرقه', 'income');
