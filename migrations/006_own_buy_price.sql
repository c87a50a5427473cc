-- The buy price as last typed in the product form.
ALTER TABLE products ADD COLUMN own_buy_price INTEGER NOT NULL DEFAULT 0;
UPDATE products SET own_buy_price = buy_price;
