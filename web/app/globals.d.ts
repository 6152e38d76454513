declare const __PEMO_DEFAULT_BACKEND_URL__: string;
declare const __PEMO_DEFAULT_ANON_KEY__: string;
