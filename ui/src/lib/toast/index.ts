export { ToastHost } from './toast-host';
export { clearToasts, dismiss, kToastMs, toast, toastError, useToasts, type Toast, type ToastInput, type ToastVariant } from './toast-store';
