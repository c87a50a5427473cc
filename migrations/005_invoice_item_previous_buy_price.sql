-- A nullable column on invoice lines; nothing writes or reads it.
ALTER TABLE invoice_items ADD COLUMN previous_buy_price INTEGER;
