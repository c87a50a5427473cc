// The texts of the update row, as the program shows them.

export const ROW_LABEL = 'نسخه برنامه';
export const UP_TO_DATE = 'بهروز است';
export const CHECK_BUTTON = 'بررسی بهروزرسانی';
export const CHECKING = 'در حال بررسی...';
export const CHECK_FAILED =
	'بررسی بهروزرسانی انجام نشد. اتصال اینترنت و تنظیمات سرور بهروزرسانی را بررسی و دوباره تلاش کنید.';
export const INSTALL_FAILED = 'بهروزرسانی انجام نشد. دوباره تلاش کنید.';
export const NEW_VERSION = 'نسخه جدید در دسترس است';
export const NOTES_HEADING = 'تغییرات نسخه جدید';
export const PROGRESS_LABEL = 'پیشرفت دانلود بهروزرسانی';
export const DOWNLOADING_SUFFIX = ' — در حال دانلود';
export const INSTALLING = 'در حال نصب...';
export const DONE = 'تمام شد — در حال راهاندازی مجدد...';
export const INSTALL_BUTTON = 'نصب بهروزرسانی';

/** The update is in place but the program could not start again by itself. */
export const RESTART_FAILED = 'بهروزرسانی نصب شد ولی راهاندازی مجدد انجام نشد. برنامه را ببندید و دوباره باز کنید.';
